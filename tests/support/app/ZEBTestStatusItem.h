#pragma once

#include "app/ZEBStatusItem.h"

// A tray icon without a tray: the test says whether a host is there, where
// the icon sits, and clicks it.
class ZEBTestStatusItem : public ZEBStatusItem
{
    Q_OBJECT
public:
    explicit ZEBTestStatusItem(bool available = true, QObject *parent = nullptr)
        : ZEBStatusItem(parent), available(available)
    {
    }

    bool available;
    bool shown = false;
    QRect rect;

    bool isAvailable() const override { return available; }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    QRect geometry() const override { return rect; }

    void click(Click kind = Click::Primary) { emit clicked(kind); }
};
