#pragma once

#include <QString>

#include <optional>

// Files that hold one link: a ".webloc" property list (XML), a Windows
// ".url" shortcut and a ".desktop" entry of type Link. The app and the share
// tool read them alike; the link is returned as the file holds it.
namespace ZEBInternetLocationFile {

// Larger files are no link files.
constexpr qint64 maximumSize = 64 * 1024;

enum class Kind { None, Webloc, WindowsShortcut, DesktopLink };

// By the file name alone.
Kind kindOfFile(const QString &path);
// The link text of the file, or nullopt when it is no such file, cannot be
// read, is not a regular file (a FIFO or device is never waited on), is too
// large or holds no text under its link key.
std::optional<QString> linkOfFile(const QString &path);
// The same for the file's bytes, of the given kind.
std::optional<QString> linkOfData(const QByteArray &data, Kind kind);

} // namespace ZEBInternetLocationFile
