#pragma once

#include "platform/requests/ZEBSharedRequestStore.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The changes of the request lists that a quit could not write to their file
// (another program held it): kept in a file of the app's own beside it and
// written first at the next start. One CBOR array of
// [list, owner, record, data or null] arrays.
namespace ZEBUnwrittenRows {

QString pathIn(const QString &folder);
QByteArray encode(const std::vector<ZEBSharedRequestStore::Change> &changes);
// What a file holds; anything not of that shape is left out, never trusted.
std::vector<ZEBSharedRequestStore::Change> decode(const QByteArray &bytes);
std::vector<ZEBSharedRequestStore::Change> read(const QString &folder);
// Adds `changes` to what the file holds (a later change of a row wins);
// false when the file could not be written whole.
bool append(const QString &folder, const std::vector<ZEBSharedRequestStore::Change> &changes);
// After the changes were written to the lists' file.
void remove(const QString &folder);

} // namespace ZEBUnwrittenRows
