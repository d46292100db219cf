#pragma once

#include "libraries/about/tipping/TippingValue.h"

#include <QAction>
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QVariant>

#include <optional>

// An accessory that shows the tip total; the tip jar tells it the current total.
class Tipping_AccessoryViewCallback
{
public:
    virtual ~Tipping_AccessoryViewCallback() = default;
    virtual void tippingTotalsUpdated(const TippingValue &value) = 0;
};

// Optional additions a tip-jar content controller (a host's subclass) may offer.
class UIHelper_Tipping
{
public:
    virtual ~UIHelper_Tipping() = default;
    // Colours (QColor) or images (QPixmap) for the thank-you confetti; none: the default colours.
    virtual std::optional<QVariantList> hoorayConfettiContent() = 0;
    // Entries put before the other-options menu's own, in this order.
    virtual QList<QAction *> additionalOtherOptionsMenuItems() = 0;
};
