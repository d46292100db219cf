/*
 * Turns starting at login on and off through a desktop entry in the user's autostart directory.
 * The file itself is the state: setEnabled writes or removes it, isEnabled reads it back, and no
 * copy of the setting is kept. setEnabled therefore reports success by asking isEnabled after the
 * change.
 */
#include "downloads/system/ZEBModernLoginItemController.h"

#include "CorvaneBuildConfig.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

QString g_executableForTesting;

// Quoting of the Desktop Entry standard's Exec key: the path as one
// quoted argument, so no character of it can split or expand.
QString quotedExecArgument(const QString &path)
{
    // A $ in the path first becomes \$ and then \\$; a backslash becomes two and then four. The
    // doubling must follow the loop, since it has to cover the backslashes the loop added.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The key's own escape level doubles every backslash once more.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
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
    // Either key can switch an entry off while the file stays. A missing key counts as on, so an
    // entry without both is enabled.
    const bool hidden = entry.value(QStringLiteral("Hidden")).toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return !hidden
        && entry.value(QStringLiteral("X-GNOME-Autostart-enabled"), QStringLiteral("true")).toString() != QLatin1String("false");
}

bool ZEBModernLoginItemController::setEnabled(bool enabled)
{
    const QString path = autostartFilePath();
    if (!enabled) {
        // A file that is already absent counts as switched off, so this branch still returns true.
        if (QFileInfo::exists(path))
            QFile::remove(path);
        return !isEnabled();
    }
    const QString executable = g_executableForTesting.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                : g_executableForTesting;
    // QSaveFile does not create missing directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The text goes to a temporary file that commit() renames into place, so a failed write leaves
    // an earlier entry whole and gives false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Corvane\nExec=%1\n"
                                        "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n")
                             .arg(quotedExecArgument(executable));
    file.write(text.toUtf8());
    return file.commit() && isEnabled();
}
