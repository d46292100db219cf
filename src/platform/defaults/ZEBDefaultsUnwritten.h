#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

// What a program could not write into a settings file before it ended (or
// could not write at all): kept in a file of the app's own beside the
// settings, named after the file and the program, written whole in one
// rename, and written into the settings by the next program of the group
// that holds their write lock, before anything reads them there. Each
// program keeps its own record, so programs that end at once lose none.
//
// A record is outside input like any other: one that cannot be read whole
// is set aside under a dated name, never deleted.
namespace ZEBDefaultsUnwritten {

struct Record
{
    QString path;
    // Every key the file held goes before `changes` apply (a reset).
    bool clearAll = false;
    // Set values; an invalid one is a removal.
    QHash<QString, QVariant> changes;
};

// Records are small; a larger file is no record of ours.
constexpr qint64 kLargestRecord = 16 * 1024 * 1024;

// This program's own record name for a settings file.
QString recordPathFor(const QString &settingsPath);

// The bytes of a record and back; nothing when the bytes are not one.
QByteArray encode(const Record &record);
std::optional<Record> decode(const QByteArray &bytes, QString *why = nullptr);

// Writes the record in one rename, fsync'd; false with the reason otherwise.
bool write(const Record &record, QString *problem);

// Whether any record of the settings file lies beside it.
bool exist(const QString &settingsPath);

// A record that could not be read, and where it was set aside (empty when
// even that failed).
struct Unreadable
{
    QString path;
    QString setAsideAs;
    QString reason;
};

// Every readable record of the settings file, oldest first; the others are
// set aside and named in `unreadable`.
std::vector<Record> readAll(const QString &settingsPath, std::vector<Unreadable> *unreadable);

// Applies a record to a map of values.
void fold(QVariantMap &values, const Record &record);

// Moves an own file that is not what it should be out of the way, beside
// itself under a dated name; the new path, or empty with the reason.
QString setAside(const QString &path, QString *problem);

} // namespace ZEBDefaultsUnwritten
