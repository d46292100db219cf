#pragma once

#include "platform/links/ZEBLinkSchemes.h"

#include <QString>
#include <QStringList>

// What the shared items hold as links: an internet-location file (.webloc,
// .url, a .desktop link) gives the link inside it; any other file nothing; a
// link or a text holding links, one per line, gives those links. Never a
// file link, never a scheme the app does not take, never a link cut short.
namespace ZEBShareInput {

// The longest link the share window's field holds whole.
inline constexpr qsizetype maxLinkLength = ZEBLinkSchemes::maxLinkLength;

// The first link of one item, or nothing.
QString linkOfInputItem(const QString &item);

// The link taken from all shared items, and what the user should know about
// the choice: how many links there were and which one is taken, or why a
// link was not taken. Both empty when the items hold no link at all.
struct Choice
{
    QString link;
    QString message;
};
Choice chooseLink(const QStringList &items);

// The one link the window shows for several items: the last link they hold.
QString takenLink(const QStringList &items);

// What a user who passed several items needs to hear about the link taken;
// empty for a single item.
QString noteOnTakenLink(const QStringList &items);

} // namespace ZEBShareInput
