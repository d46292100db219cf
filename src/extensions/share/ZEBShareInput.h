#pragma once

#include <QString>

// What one shared item holds as a link: an internet-location file (.webloc,
// .url, a .desktop link) gives the link inside it; any other file nothing; a
// link or a text holding one gives that link. Never a file link.
namespace ZEBShareInput {

QString linkOfInputItem(const QString &item);

} // namespace ZEBShareInput
