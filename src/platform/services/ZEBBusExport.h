#pragma once

#include <QDBusConnection>
#include <QString>

class QObject;

// One object exported on a bus under a well-known name, taken back when this
// goes: the name first, then the object path, so no caller reaches a name
// whose object is already gone.
class ZEBBusExport
{
public:
    ZEBBusExport() = default;
    ~ZEBBusExport();
    ZEBBusExport(const ZEBBusExport &) = delete;
    ZEBBusExport &operator=(const ZEBBusExport &) = delete;

    // Exports object's scriptable slots at path and takes busName; false (with
    // *error) when there is no bus, the path is taken or another process has
    // the name, and then nothing stays exported.
    bool exportObject(const QDBusConnection &connection, const QString &path, const QString &busName, QObject *object,
                      QString *error);

    const QDBusConnection &connection() const { return m_connection; }

private:
    QDBusConnection m_connection{QString()};
    QString m_path;
    QString m_busName;
    bool m_exported = false;
};
