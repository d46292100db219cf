#pragma once

#include "app/ZEBStatusItem.h"

#include <QColor>
#include <QImage>
#include <QSystemTrayIcon>

// The status item as a tray icon (StatusNotifierItem where the desktop has a
// watcher, the XEmbed tray elsewhere). Its glyph has one colour, chosen to
// stand out on the panel: read from the panel around the icon where the
// screen can be read, else from the desktop's palette.
class ZEBSystemTrayStatusItem : public ZEBStatusItem
{
    Q_OBJECT
public:
    explicit ZEBSystemTrayStatusItem(QObject *parent = nullptr);

    bool isAvailable() const override;
    void show() override;
    void hide() override;
    QRect geometry() const override;

    // The panel's colour in a picture of the icon's place on screen: its
    // corners, which the glyph leaves free. Invalid for an empty picture.
    static QColor panelColorIn(const QImage &place);
    QColor panelColor() const { return m_panel; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followPanel();
    void setPanelColor(const QColor &panel);

    QSystemTrayIcon m_icon;
    QColor m_panel;
};
