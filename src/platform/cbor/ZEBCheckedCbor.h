#pragma once

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <optional>

// The one way this app reads CBOR it did not just make itself: stored files,
// store rows, pushes, peers' messages. Qt's own parser hands back a value of
// the right type holding garbage for truncated or malformed bytes, so the
// bytes are walked first without recursion and parsed only when they are
// exactly one well-formed item, not nested deeper than the limit, with
// nothing after it.
namespace ZEBCheckedCbor {

constexpr int kDefaultMaxNesting = 64;

// What becomes of a tag of fixed meaning (a date, a link, a UUID...) around
// content that does not fit it: the whole input is refused, or, for a reader
// that drops a damaged entry and keeps the rest, that one tagged value reads
// as undefined.
enum class Misfit { Refuse, Undefined };

// The item, or nothing when the bytes are empty or damaged; `why` then says
// what is wrong.
std::optional<QCborValue> decode(const QByteArray &bytes, QString *why = nullptr,
                                 int maxNesting = kDefaultMaxNesting, Misfit misfit = Misfit::Refuse);

// The same, for readers that expect one container at the top.
std::optional<QCborMap> decodeMap(const QByteArray &bytes, QString *why = nullptr);
std::optional<QCborArray> decodeArray(const QByteArray &bytes, QString *why = nullptr);

// A small private file of this app's: nothing when it is missing (`why` left
// empty), unreadable, larger than `maxBytes` or damaged.
std::optional<QCborValue> readFile(const QString &path, qint64 maxBytes, QString *why = nullptr);

} // namespace ZEBCheckedCbor
