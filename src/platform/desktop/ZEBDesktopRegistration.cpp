/*
 * Fills the bundle's templates with the paths of the running bundle, copies them and the icons
 * into the user's data folder, then brings the desktop's indexes, the session bus and the default
 * link handler up to date; refresh() drives all of it. writeIfChanged() records what it wrote in
 * m_written and the later steps consult that list, so files must be written before an index is
 * refreshed or the bus is reloaded. A step that fails makes the final result false but does not
 * stop the steps after it. When an installation for every user already registers the same bundle,
 * only files the user already has are updated.
 */
#include "platform/desktop/ZEBDesktopRegistration.h"

#include "CorvaneBuildConfig.h"
#include "platform/workspace/ZEBDesktopEntry.h"
#include "platform/workspace/ZEBWorkspace.h"

#include <QDir>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <glib.h>

Q_LOGGING_CATEGORY(lcRegistration, "corvane.desktop")

namespace {

const QString kIdentifier = QStringLiteral(CORVANE_IDENTIFIER_PREFIX);
const QString kScheme = QStringLiteral("zebcrvnmac");

// Each template the bundle carries and the data subfolder its file goes to.
struct Template {
    QString name;
    QString folder;
};

QList<Template> templates()
{
    return {
        {kIdentifier + QStringLiteral(".desktop"), QStringLiteral("applications")},
        {kIdentifier + QStringLiteral(".Share.desktop"), QStringLiteral("applications")},
        {kIdentifier + QStringLiteral(".Intents.service"), QStringLiteral("dbus-1/services")},
        {kIdentifier + QStringLiteral(".xml"), QStringLiteral("mime/packages")},
    };
}

// This must spell the same relative path that refresh() builds from templates(), folder, slash and
// name; otherwise the lookup in m_written finds nothing and the bus is not told to reload.
QString busService()
{
    return QStringLiteral("dbus-1/services/") + kIdentifier + QStringLiteral(".Intents.service");
}

QString mimePackage()
{
    return QStringLiteral("mime/packages/") + kIdentifier + QStringLiteral(".xml");
}

// An absent file and an empty one both give empty bytes; only `ok` tells them apart.
QByteArray readAll(const QString &path, bool *ok = nullptr)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? file.readAll() : QByteArray();
}

} // namespace

ZEBDesktopRegistration::ZEBDesktopRegistration(QString bundlePath)
    : m_bundle(std::move(bundlePath)),
      m_dataHome(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
{
}

QString ZEBDesktopRegistration::busExecArgument(const QString &path)
{
    for (const QChar c : path) {
        // The activation file is read line by line and not unescaped.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
    }
    static const QString plain = QStringLiteral("/._-+,:@=");
    // An empty path still needs quotes, since without them the word would vanish from the line.
    bool needsQuotes = path.isEmpty();
    // Anything outside ASCII letters, digits and the listed signs forces quoting, so a space, a
    // quote, a backslash or an accented letter does.
    for (const QChar c : path)
        needsQuotes |= !(c.isLetterOrNumber() && c.unicode() < 0x80) && !plain.contains(c);
    if (!needsQuotes)
        return path;
    // Inside single quotes a shell takes everything literally except the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again. The path a'b becomes 'a'\''b'
    // here and 'a'\\''b' after the last step. Backslashes are doubled last so that those added
    // here are doubled too.
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    quoted = QLatin1Char('\'') + quoted + QLatin1Char('\'');
    // The bus undoes one level of backslashes before it splits the line.
    return quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
}

// The same kind of path is escaped by the rules of the line it lands in: Exec holds a command
// line, TryExec a plain string value, and the bus file has its own quoting. A value left empty
// makes refresh() skip the templates that use it.
QHash<QString, QString> ZEBDesktopRegistration::templateValues(const QString &bundlePath)
{
    const QString program = bundlePath + QStringLiteral("/Contents/MacOS/Corvane");
    const QString plugIns = bundlePath + QStringLiteral("/Contents/PlugIns/");
    return {
        {QStringLiteral("CORVANE_EXEC"), ZEBDesktopEntry::execArgument(program)},
        {QStringLiteral("CORVANE_TRYEXEC"), ZEBDesktopEntry::escapeValue(program)},
        {QStringLiteral("CORVANE_SHARE_EXEC"), ZEBDesktopEntry::execArgument(plugIns + QStringLiteral("corvane-share"))},
        {QStringLiteral("CORVANE_INTENTS_BUS_EXEC"), busExecArgument(plugIns + QStringLiteral("corvane-intents"))},
    };
}

QString ZEBDesktopRegistration::fillTemplate(QString text, const QHash<QString, QString> &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        text.replace(QLatin1Char('@') + it.key() + QLatin1Char('@'), it.value());
    return text;
}

bool ZEBDesktopRegistration::refresh()
{
    // Both results describe one run only, and are reset before the early return so that it cannot
    // leave those of the run before.
    m_written.clear();
    m_leftToSystem = false;
    if (m_bundle.isEmpty() || m_dataHome.isEmpty())
        return false;
    const QString resources = m_bundle + QStringLiteral("/Contents/Resources/");
    // A copy installed for every user is registered by its installation; the
    // user's own files are then only kept pointing at it where they exist.
    const bool system = installedForEveryUser();
    const auto wanted = [&](const QString &relative) {
        return !system || QFileInfo::exists(m_dataHome + QLatin1Char('/') + relative);
    };

    const QHash<QString, QString> values = templateValues(m_bundle);
    bool ok = true;
    for (const Template &entry : templates()) {
        const QString relative = entry.folder + QLatin1Char('/') + entry.name;
        if (!wanted(relative))
            continue;
        bool read = false;
        const QByteArray text = readAll(resources + QStringLiteral("desktop/") + entry.name, &read);
        if (!read) {
            qCWarning(lcRegistration) << "The bundle lacks its desktop file" << entry.name;
            ok = false;
            continue;
        }
        // An empty value means the path cannot be written in that kind of line. It counts only
        // against templates that contain its placeholder, so the others are still registered.
        bool expressible = true;
        for (auto value = values.cbegin(); value != values.cend(); ++value)
            expressible &= !value.value().isEmpty() || !text.contains(('@' + value.key() + '@').toUtf8());
        const QString filled = fillTemplate(QString::fromUtf8(text), values);
        // A placeholder still present after filling is one that templateValues() does not know;
        // the file is then not written at all, rather than with a broken line.
        if (!expressible || filled.contains(QStringLiteral("@CORVANE_"))) {
            qCWarning(lcRegistration) << "Not registering" << entry.name << "for a bundle at" << m_bundle;
            ok = false;
            continue;
        }
        // The &= operator does not short-circuit, so the file is written even when an earlier one
        // failed.
        ok &= writeIfChanged(relative, filled.toUtf8());
    }

    const QString icons = resources + QStringLiteral("icons/hicolor");
    QDirIterator it(icons, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QStringLiteral("icons/hicolor/") + QDir(icons).relativeFilePath(source);
        if (!wanted(relative))
            continue;
        bool read = false;
        const QByteArray bytes = readAll(source, &read);
        // Here && does short-circuit: an icon that could not be opened counts as a failure and
        // never replaces the user's copy with empty bytes.
        ok &= read && writeIfChanged(relative, bytes);
    }

    // The desktop's tools read indexes, not the files: both are rebuilt when
    // one of ours is newer than the index.
    ok &= refreshCache(QStringLiteral("update-mime-database"), QStringLiteral("mime"), QStringLiteral("mime.cache"),
                       {mimePackage()});
    ok &= refreshCache(QStringLiteral("update-desktop-database"), QStringLiteral("applications"),
                       QStringLiteral("mimeinfo.cache"),
                       {QStringLiteral("applications/") + kIdentifier + QStringLiteral(".desktop"),
                        QStringLiteral("applications/") + kIdentifier + QStringLiteral(".Share.desktop")});
    if (m_written.contains(busService()))
        reloadBusServices();
    // This runs for a bundle installed for every user as well, since the default handler is kept
    // in the user's own configuration.
    ok &= becomeSchemeHandler();
    m_leftToSystem = system;
    return ok;
}

bool ZEBDesktopRegistration::writeIfChanged(const QString &relativePath, const QByteArray &bytes)
{
    const QString path = m_dataHome + QLatin1Char('/') + relativePath;
    bool exists = false;
    // The contents alone are not enough: a missing file reads as empty and would equal empty
    // `bytes`, so the file must also exist to be skipped.
    if (readAll(path, &exists) == bytes && exists)
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // leaves the earlier file whole and no reader sees half of a new one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcRegistration) << "Could not write" << path << file.errorString();
        return false;
    }
    // Only a committed file is listed, because this entry is what marks an index as stale and
    // triggers the bus reload.
    m_written << relativePath;
    return true;
}

// Looks for a desktop entry of the same name in the other data folders and follows its Exec line
// back to a bundle. Only an entry that leads to this very bundle counts; an installed copy
// somewhere else does not.
bool ZEBDesktopRegistration::installedForEveryUser() const
{
    const QString bundle = QFileInfo(m_bundle).canonicalFilePath();
    // The canonical path is empty when the bundle does not exist, and an empty path must not take
    // part in the comparison below.
    if (bundle.isEmpty())
        return false;
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString &folder : folders) {
        // The user's own folder is among the standard locations. The entry there may be one that
        // refresh() wrote itself, which would pass for an installation.
        if (QDir(folder) == QDir(m_dataHome))
            continue;
        const auto entry = ZEBDesktopEntry::load(folder + QStringLiteral("/applications/") + kIdentifier
                                                 + QStringLiteral(".desktop"));
        if (!entry || !entry->isApplication())
            continue;
        const auto argv = ZEBDesktopEntry::splitExec(entry->exec());
        if (!argv || argv->isEmpty())
            continue;
        QString program = argv->first();
        // A bare program name has no folder to derive a bundle from, so it is looked up in PATH
        // first.
        if (!program.contains(QLatin1Char('/')))
            program = QStandardPaths::findExecutable(program);
        if (ZEBWorkspace::bundlePathForExecutable(program) == bundle)
            return true;
    }
    return false;
}

bool ZEBDesktopRegistration::refreshCache(const QString &tool, const QString &folder, const QString &cacheName,
                                          const QStringList &sources)
{
    const QString path = m_dataHome + QLatin1Char('/') + folder;
    const QFileInfo cache(path + QLatin1Char('/') + cacheName);
    // The index is stale when it is missing, when this run wrote a source, or when a source is
    // newer. The time check also catches an index that an earlier run failed to rebuild, when
    // nothing was written this time.
    bool stale = !cache.exists();
    bool any = false;
    for (const QString &source : sources) {
        const QFileInfo info(m_dataHome + QLatin1Char('/') + source);
        if (!info.exists())
            continue;
        any = true;
        stale |= m_written.contains(source) || info.lastModified() > cache.lastModified();
    }
    // With none of the sources present there is nothing of ours to index, so the tool is not run
    // even if the index is missing.
    if (!any || !stale)
        return true;
    QProcess update;
    update.setProcessChannelMode(QProcess::MergedChannels);
    update.start(tool, {path});
    // The calling thread blocks here, for up to 10 s until the tool starts and then up to 30 s
    // until it ends. A tool still running after that is killed when `update` is destroyed.
    if (!update.waitForStarted(10000)) {
        qCWarning(lcRegistration) << tool << "could not be started; the desktop may not find what the app opens";
        return false;
    }
    if (!update.waitForFinished(30000) || update.exitStatus() != QProcess::NormalExit || update.exitCode() != 0) {
        qCWarning(lcRegistration) << tool << "failed:" << update.readAll().trimmed();
        return false;
    }
    return true;
}

// The call is sent without waiting for its answer, and without a session bus nothing is sent;
// neither case affects the result of refresh().
void ZEBDesktopRegistration::reloadBusServices()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The bus watches only the service folders that existed when it started;
    // asking it to reload makes it see a new or changed activation file now.
    bus.asyncCall(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
}

// Edits the user's mimeapps.list in place: the file is loaded, one key is set and the whole is
// saved, so the other entries stay. A file that does not exist yet loads as an empty list and is
// created.
bool ZEBDesktopRegistration::becomeSchemeHandler()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(config + QStringLiteral("/mimeapps.list"));
    const QByteArray key = (QStringLiteral("x-scheme-handler/") + kScheme).toUtf8();
    const QByteArray desktopID = (kIdentifier + QStringLiteral(".desktop")).toUtf8();
    static constexpr const char *group = "Default Applications";

    GKeyFile *list = g_key_file_new();
    GError *error = nullptr;
    bool ok = true;
    // A list that exists but cannot be read is left alone rather than replaced.
    if (!g_key_file_load_from_file(list, path.constData(),
                                   GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)
        && !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
        qCWarning(lcRegistration) << "Not changing" << path << ":" << error->message;
        ok = false;
    } else {
        // After a missing file `error` is still set, and GLib requires it to be null before it is
        // passed to the save call.
        g_clear_error(&error);
        gchar *current = g_key_file_get_string(list, group, key.constData(), nullptr);
        // The value may be a list separated by semicolons, of which the first is preferred: for
        // "a.desktop;b.desktop;" it is a.desktop. If ours comes first the file is not touched;
        // otherwise our entry replaces the whole value.
        const bool already = current && QByteArray(current).split(';').first() == desktopID;
        g_free(current);
        if (!already) {
            QDir().mkpath(config);
            g_key_file_set_string(list, group, key.constData(), desktopID.constData());
            if (!g_key_file_save_to_file(list, path.constData(), &error)) {
                qCWarning(lcRegistration) << "Could not write" << path << ":" << error->message;
                ok = false;
            }
        }
    }
    g_clear_error(&error);
    g_key_file_free(list);
    return ok;
}
