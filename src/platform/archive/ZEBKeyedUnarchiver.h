#pragma once

#include "platform/archive/ZEBSecureCoding.h"
#include "platform/error/ZEBError.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <vector>

// Reads a keyed archive written by ZEBKeyedArchiver. The whole tree is checked
// against the allowed-class set before any object is built; a class outside
// the set, an unknown class, a value of the wrong type, a truncated or hostile
// input ends in an error (domain "ZEBArchiveErrorDomain", code 4864 as the
// platform's "data corrupted" coder error), never a crash.
//
// What the set covers: every object ("$class") anywhere in the tree (a
// registered subclass of an allowed class is accepted), and every plain value
// reached from the root through arrays and dictionaries. The direct fields of
// an object are not matched against the set: its factory's typed reads decide
// which value types it takes, and decodeValue() checks its subtree against the
// set like a root. Containers may nest at most 64 deep.
class ZEBKeyedUnarchiver
{
public:
    static ZEBCodingPtr unarchivedObject(const QByteArray &data, const QSet<QString> &allowedClasses,
                                         ZEBError *error = nullptr);
    // The root must be an array; every element must be an object.
    static std::vector<ZEBCodingPtr> unarchivedArray(const QByteArray &data, const QSet<QString> &allowedClasses,
                                                     ZEBError *error = nullptr);
    // A list whose elements are read one by one: an element that fails (of a
    // class outside the set, damaged, rejected by its class) is left out and
    // counted in *skipped, and the rest are kept. The archive's frame and an
    // array root are still required; otherwise the result is empty and
    // *error says why.
    static std::vector<ZEBCodingPtr> unarchivedArrayOfReadableElements(const QByteArray &data,
                                                                       const QSet<QString> &allowedClasses,
                                                                       int *skipped = nullptr, ZEBError *error = nullptr);
    // A dictionary of such lists, by key: an entry that is no list is left
    // out, and each list keeps its readable elements; *skipped counts both.
    static QMap<QString, std::vector<ZEBCodingPtr>> unarchivedDictionaryOfReadableArrays(const QByteArray &data,
                                                                                         const QSet<QString> &allowedClasses,
                                                                                         int *skipped = nullptr,
                                                                                         ZEBError *error = nullptr);
    // Any root, as a QVariant tree (objects as ZEBCodingPtr). Invalid QVariant on error.
    static QVariant unarchivedValue(const QByteArray &data, const QSet<QString> &allowedClasses,
                                    ZEBError *error = nullptr);

    // Typed reads for a factory. An absent key gives the neutral value (""
    // is not absent: use containsValue). A present value of the wrong type
    // fails the decode.
    bool containsValue(const QString &key) const;
    QString decodeString(const QString &key);
    bool decodeBool(const QString &key);
    qint64 decodeInt64(const QString &key);
    double decodeDouble(const QString &key);
    QDateTime decodeDate(const QString &key);
    QUrl decodeURL(const QString &key);
    QByteArray decodeData(const QString &key);
    QStringList decodeStringArray(const QString &key);
    ZEBCodingPtr decodeObject(const QString &key);
    std::vector<ZEBCodingPtr> decodeObjects(const QString &key);
    QVariant decodeValue(const QString &key);

    // Marks the decode as failed; the archive call returns this error.
    void failWithError(const ZEBError &error);
    bool hasFailed() const { return !m_error.isNull(); }
    const ZEBError &error() const { return m_error; }
    const QSet<QString> &allowedClasses() const { return m_allowed; }

    ZEBKeyedUnarchiver(QCborMap map, QSet<QString> allowed, int depth);

private:
    QCborValue fieldValue(const QString &key) const;
    bool wrongType(const QString &key);
    // Fails the decode unless the key was simply absent.
    void expectAbsent(const QString &key, const QCborValue &value);
    ZEBCodingPtr buildObject(const QCborValue &value);
    std::vector<ZEBCodingPtr> buildObjects(const QCborArray &array);
    QVariant buildValue(const QCborValue &value);
    // The elements of a stored list that can be read, each on its own; the
    // others are counted in *skipped. depth: the elements' nesting level.
    static std::vector<ZEBCodingPtr> readableElements(const QCborArray &array, const QSet<QString> &allowedClasses, int depth,
                                                      int *skipped);

    QCborMap m_map;
    QSet<QString> m_allowed;
    int m_depth = 0;
    ZEBError m_error;
};
