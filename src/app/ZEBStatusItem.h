#pragma once

#include <QObject>
#include <QRect>

// The app's icon in the desktop's tray (menu-bar mode). The shell makes one
// whenever it enters that mode; the desktop may have no tray host at all.
class ZEBStatusItem : public QObject
{
    Q_OBJECT
public:
    enum class Click {
        Primary, // a plain click
        Context  // the secondary click (the tray's menu request)
    };

    using QObject::QObject;

    // Whether a tray host shows the item.
    virtual bool isAvailable() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // The item on screen; empty when the host does not say.
    virtual QRect geometry() const = 0;

signals:
    void clicked(ZEBStatusItem::Click click);
};
