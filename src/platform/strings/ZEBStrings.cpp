/*
 * Looks up texts by key in JSON tables built into the program's resources. Both lookups go through
 * tableNamed, which loads a table on first use and keeps it under its name for all threads. A
 * table that fails to load is kept as an empty one, so it is not tried again and its keys come
 * back as they are.
 */
#include "platform/strings/ZEBStrings.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <map>

namespace {

using Table = QHash<QString, QString>;

Table loadTable(const QString &name)
{
    Table table;
    // A slash would let the name point outside the flat strings folder of the resources.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return table;
    QFile file(QStringLiteral(":/strings/%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        qWarning() << "ZEBStrings: table" << name << "is not a JSON object:" << error.errorString();
        return table;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Numbers, nested objects and other non-text values are left out, so their keys count as
        // missing.
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
    }
    return table;
}

// Tables are read once per process and kept.
const Table &tableNamed(const QString &name)
{
    static QMutex mutex;
    // A node-based map: a returned table stays where it is when others are added.
    static std::map<QString, Table> tables;
    // The lock also covers the load, so two threads asking for a new table do not both read it.
    // Callers use the returned reference after the lock is gone, which holds only because a stored
    // table is never changed or removed.
    QMutexLocker lock(&mutex);
    auto it = tables.find(name);
    if (it == tables.end())
        it = tables.emplace(name, loadTable(name)).first;
    return it->second;
}

} // namespace

namespace ZEBStrings {

QString localized(const QString &key, const QString &table)
{
    const Table &strings = tableNamed(table);
    const auto it = strings.constFind(key);
    return it == strings.constEnd() ? key : *it;
}

bool contains(const QString &key, const QString &table)
{
    return tableNamed(table).contains(key);
}

} // namespace ZEBStrings
