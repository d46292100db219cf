#pragma once

#include "app/ZEBStatusItem.h"

#include <QSystemTrayIcon>

// The status item as a tray icon (StatusNotifierItem where the desktop has a
// watcher, the XEmbed tray elsewhere).
class ZEBSystemTrayStatusItem : public ZEBStatusItem
{
    Q_OBJECT
public:
    explicit ZEBSystemTrayStatusItem(QObject *parent = nullptr);

    bool isAvailable() const override;
    void show() override;
    void hide() override;
    QRect geometry() const override;

private:
    QSystemTrayIcon m_icon;
};
