#pragma once

#include <QString>
#include <QStringList>

// What one shared item holds as a link: an internet-location file (.webloc,
// .url, a .desktop link) gives the link inside it; any other file nothing; a
// link or a text holding one gives that link. Never a file link.
namespace ZEBShareInput {

QString linkOfInputItem(const QString &item);

// The one link the window shows for several items: each item is read in
// turn and fills the field, so the last item that holds a link wins.
QString takenLink(const QStringList &items);

// What a user who passed several items needs to hear about the link taken;
// empty for a single item.
QString noteOnTakenLink(const QStringList &items);

} // namespace ZEBShareInput
