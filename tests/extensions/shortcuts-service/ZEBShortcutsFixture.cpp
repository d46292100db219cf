#include "ZEBShortcutsFixture.h"

#include "extensions/shortcuts-service/ZEBShortcutIconCache.h"
#include "extensions/shortcuts-service/ZEBShortcutsBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace ZEBShortcutsFixture {

QString folderOf(const QString &name)
{
    return ZEBShortcutsBackend::defaultRootFolder() + QLatin1Char('/') + name;
}

QString makeWithScript(const QString &name, const QString &body, bool acceptsInput)
{
    const QString folder = folderOf(name);
    QDir().mkpath(folder);
    QFile::setPermissions(ZEBShortcutsBackend::defaultRootFolder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile run(folder + QStringLiteral("/run"));
    run.open(QIODevice::WriteOnly | QIODevice::Truncate);
    run.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    run.close();
    run.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile info(folder + QStringLiteral("/Info.json"));
    info.open(QIODevice::WriteOnly | QIODevice::Truncate);
    info.write(QJsonDocument(QJsonObject{{QStringLiteral("acceptsInput"), acceptsInput}}).toJson());
    return folder;
}

QString make(const QString &name, bool acceptsInput, const QImage &icon, int exitCode)
{
    const QString folder = makeWithScript(
        name,
        QStringLiteral("here=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$here/args\"\ncat > \"$here/stdin\"\nexit %1")
            .arg(exitCode),
        acceptsInput);
    if (!icon.isNull())
        icon.save(folder + QStringLiteral("/icon.png"), "PNG");
    return folder;
}

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

void removeAll()
{
    for (const QString &folder : {ZEBShortcutsBackend::defaultRootFolder(), ZEBShortcutIconCache::defaultFolder()})
        QDir(QFileInfo(folder).path()).removeRecursively();
}

} // namespace ZEBShortcutsFixture
