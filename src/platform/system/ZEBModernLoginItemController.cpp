/*
 * Turns launch at login on and off by writing, removing and reading back a desktop entry in the
 * user's autostart folder. The file itself is the only record of the setting, so isEnabled reads
 * it afresh and changes made by other programs count. setEnabled and followExecutable build the
 * same text and write it through the same helper.
 */
#include "platform/system/ZEBModernLoginItemController.h"

#include "CorvaneBuildConfig.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBDesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString g_executableForTesting;

QString currentExecutable()
{
    return g_executableForTesting.isEmpty() ? QCoreApplication::applicationFilePath() : g_executableForTesting;
}

// followExecutable compares this text byte for byte with the file, so a change to the template
// makes it rewrite enabled entries once.
QString entryText(const QString &executable)
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Corvane\nExec=%1\n"
                          "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n")
        .arg(ZEBDesktopEntry::execArgument(executable));
}

bool writeEntry(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old entry whole. An earlier write error makes commit return false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    return file.commit();
}

} // namespace

void ZEBModernLoginItemController::migrateToNewMechanismIfNecessary()
{
    ZEBDefaults &defaults = ZEBDefaults::standard();
    if (defaults.boolValue(migrationDefaultsKey))
        return;
    defaults.setBool(migrationDefaultsKey, true);
    defaults.synchronize();
}

QString ZEBModernLoginItemController::autostartFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + QStringLiteral(CORVANE_IDENTIFIER_PREFIX) + QStringLiteral(".desktop");
}

void ZEBModernLoginItemController::setExecutablePathForTesting(const QString &path)
{
    g_executableForTesting = path;
}

bool ZEBModernLoginItemController::isEnabled() const
{
    const QString path = autostartFilePath();
    if (!QFileInfo::exists(path))
        return false;
    QSettings entry(path, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    const bool hidden = entry.value(QStringLiteral("Hidden")).toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // An entry without the GNOME key counts as enabled; either Hidden=true or a GNOME key of false
    // turns it off.
    return !hidden
        && entry.value(QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true")).toString() != QLatin1String("false");
}

bool ZEBModernLoginItemController::setEnabled(bool enabled)
{
    const QString path = autostartFilePath();
    if (!enabled) {
        if (QFileInfo::exists(path))
            QFile::remove(path);
        // The answer comes from the file's state, not from the removal: a file that was already
        // gone gives true, one that could not be removed and is still enabled gives false.
        return !isEnabled();
    }
    return writeEntry(path, entryText(currentExecutable()).toUtf8()) && isEnabled();
}

bool ZEBModernLoginItemController::followExecutable()
{
    // A disabled entry must be left alone, since the rewritten text would switch it on again.
    if (!isEnabled())
        return false;
    const QString path = autostartFilePath();
    const QByteArray text = entryText(currentExecutable()).toUtf8();
    QFile current(path);
    // An entry that cannot be read counts as different and is rewritten.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text)
        return false;
    current.close();
    return writeEntry(path, text);
}
