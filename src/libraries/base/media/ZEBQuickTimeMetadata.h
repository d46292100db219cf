#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// Reads the key-value metadata of a QuickTime or MPEG-4 movie box ("moov"):
// the "keys" and "ilst" boxes inside the movie's and each track's "meta"
// box. FFmpeg keeps only text values; this walker also gives integers,
// floats and nested dictionaries (a value of type 28 holding its own
// "keys"/"ilst" pair).
namespace ZEBQuickTimeMetadata {

struct Item {
    QString key;
    QVariant value; // qint64, double, QString, QByteArray or QVariantMap
};

struct Track {
    QByteArray handlerType; // "vide", "soun", ...
    QList<Item> items;
};

struct Movie {
    QList<Item> items;
    QList<Track> tracks;
};

// The metadata of a "moov" box's contents (the bytes after its header).
// Malformed boxes end the walk of their parent; nothing is read past the
// data given.
Movie parseMovieBox(const QByteArray &moovContents);

// The contents of the top-level "moov" box of a file; empty when there is
// none or it is larger than `limit` bytes.
QByteArray movieBoxOfFile(const QString &path, qint64 limit = 64 * 1024 * 1024);

} // namespace ZEBQuickTimeMetadata
