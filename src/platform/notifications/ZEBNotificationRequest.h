#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

struct ZEBNotificationAction
{
    QString identifier;
    QString title;
};

// A kind of notification and the buttons it offers.
struct ZEBNotificationCategory
{
    QString identifier;
    QList<ZEBNotificationAction> actions;
};

// One notification to show at once. A newer request with the same identifier
// replaces the older one on screen.
struct ZEBNotificationRequest
{
    QString identifier;
    QString title;
    QString subtitle;
    QString categoryIdentifier;
    QVariantMap userInfo;
    // An image file the centre takes over: it is deleted when the
    // notification closes, is replaced or cannot be shown.
    QString imagePath;
    bool playsSound = true;
    // When the sender handed it over; lets a sender withdraw only what has
    // been on screen for a while.
    QDateTime deliveryDate;
};
