/*
 * Provides the app-wide helpers for the download folder, file names, shown dates and sizes,
 * modifier keys and the login item. The chosen folder travels from a stored bookmark, through
 * resolving and checking, into state(), where it stays with its access open until
 * setDownloadFolderURL ends it. Names for new files come from candidateForNewFile, which
 * URLForNewFileWithFilename calls with a rising counter until a path is free. The modifier source
 * and the alert handler also sit in state(), and both may be unset.
 */
#include "model/ZEBCorvaneCommons.h"

#include "libraries/base/ZEBDigests.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBLocalizedText.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBFileNameSanitizer.h"
#include "platform/system/ZEBModernLoginItemController.h"
#include "platform/transfer/ZEBTransferWorkingFiles.h"
#include "platform/undo/ZEBUndoManager.h"

#include "CorvaneBuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

constexpr qsizetype kMaxFileNameBytes = ZEBFileNameSanitizer::MaxNameBytes;

struct CommonsState {
    QUrl downloadFolder; // the resolved chosen folder, kept with its access open
    std::function<Qt::KeyboardModifiers()> modifierSource;
    std::function<void()> alertSound;
};

CommonsState &state()
{
    static CommonsState s;
    return s;
}

std::atomic<bool> g_runsInExtension{false};

// lstat does not follow links, so a symbolic link whose target is gone still counts as taken.
bool pathIsTaken(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

Qt::KeyboardModifiers currentModifiers()
{
    if (state().modifierSource)
        return state().modifierSource();
    // The keyboard can only be asked through a GUI application; a process with a plain core
    // application, or none yet, reports no modifiers.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::queryKeyboardModifiers();
    return Qt::NoModifier;
}

bool onlyModifier(Qt::KeyboardModifier wanted)
{
    // Masking drops flags such as the keypad one, which would otherwise spoil the comparison. Two
    // watched keys held together match neither.
    const Qt::KeyboardModifiers watched = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier;
    return (currentModifiers() & watched) == Qt::KeyboardModifiers(wanted);
}

// Appends the counter, shortening the base so that the name keeps to the byte cap.
QString withSuffix(const QString &base, const QString &suffix)
{
    // Counted in UTF-8 bytes, not characters: the suffix "-2.pdf" takes 6 bytes from the cap. The
    // base is what gets cut, so the counter and the extension survive.
    const int room = int(kMaxFileNameBytes - suffix.toUtf8().size());
    return ZEBFileNameSanitizer::truncatedKeepingExtension(base, room) + suffix;
}

// Splits off the last extension; a leading dot alone does not make one.
void splitExtension(const QString &name, QString *base, QString *extension)
{
    // "archive.tar.gz" splits into "archive.tar" and "gz". ".profile" (dot at 0), "name." (dot at
    // the end) and a name without a dot (-1) stay whole, with an empty extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) {
        *base = name;
        extension->clear();
        return;
    }
    *base = name.left(dot);
    *extension = name.mid(dot + 1);
}

// Tries the given name, then the localized placeholder, then a fixed word, so the result is never
// empty. "." and ".." are refused at each step because they would mean the folder itself or its
// parent.
QString safeComponent(const QString &name)
{
    QString safe = ZEBFileNameSanitizer::sanitizedFileName(name);
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = ZEBFileNameSanitizer::sanitizedFileName(
            ZEBLocalizedText::text(QStringLiteral("NSProgressCorvaneDownloadTempFilename")));
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = QStringLiteral("download");
    return safe;
}

QString privateFallbackFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
        + QStringLiteral(CORVANE_IDENTIFIER_PREFIX) + QStringLiteral("/Downloads");
    QDir().mkpath(path);
    // Applied on every call, so a folder that already existed is narrowed to its owner as well.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString numberText(double value, int decimals)
{
    return QLocale().toString(value, 'f', decimals);
}

} // namespace

ZEBDefaults &ZEBCorvaneCommons::userDefaults()
{
    // This is the group's suite; the chosen download folder is written to the standard defaults
    // instead.
    return *ZEBDefaults::suite(QStringLiteral(CORVANE_GROUP_ID));
}

ZEBCookieStorage &ZEBCorvaneCommons::cookieStorage()
{
    return ZEBCookieStorage::shared();
}

QUrl ZEBCorvaneCommons::downloadFolderURL()
{
    // Only a chosen folder that passed the checks below is kept here. While the standard folder
    // stands in for it, each call tries the bookmark again, so a drive that is mounted later is
    // picked up without a restart.
    if (!state().downloadFolder.isEmpty())
        return state().downloadFolder;
    ZEBDefaults &defaults = ZEBDefaults::standard();
    const QByteArray bookmark = defaults.data(downloadLocationKey);
    if (bookmark.isEmpty())
        return standardDownloadFolderURL();
    const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(bookmark);
    // An unmounted or vanished folder is skipped for now; the choice stays.
    if (!resolved.isValid() || !ZEBBookmark::startAccessing(resolved.path))
        return standardDownloadFolderURL();
    // A stale bookmark still resolved, so if no new one can be made the old one stays stored.
    if (resolved.stale) {
        const QByteArray renewed = ZEBBookmark::create(resolved.path);
        if (!renewed.isEmpty())
            defaults.setData(downloadLocationKey, renewed);
    }
    const QFileInfo info(resolved.path);
    if (info.isDir() && info.isReadable() && info.isWritable()) {
        // Access is left open on purpose for as long as the folder is cached; setDownloadFolderURL
        // closes it.
        state().downloadFolder = QUrl::fromLocalFile(resolved.path);
        return state().downloadFolder;
    }
    // The path resolved but is not a folder that can be read and written. Here the choice itself
    // is forgotten, unlike above, and the access just opened is closed again.
    ZEBBookmark::stopAccessing(resolved.path);
    defaults.removeObject(downloadLocationKey);
    return standardDownloadFolderURL();
}

// Falls back in order: a Corvane folder in Downloads, or in Documents when there is no Downloads
// location, then Documents itself, then the private folder.
QUrl ZEBCorvaneCommons::standardDownloadFolderURL()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString folder;
    if (!downloads.isEmpty())
        folder = downloads + QStringLiteral("/Corvane");
    else if (!documents.isEmpty())
        folder = documents + QStringLiteral("/Corvane/");
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    // Going through a bookmark and back decides whether the folder is used: if either step fails,
    // the result is invalid and the next choice is tried.
    const ZEBBookmark::Resolved resolved = folder.isEmpty() ? ZEBBookmark::Resolved() : ZEBBookmark::resolve(ZEBBookmark::create(folder));
    if (resolved.isValid()) {
        ZEBBookmark::startAccessing(resolved.path);
        return QUrl::fromLocalFile(QDir::cleanPath(resolved.path));
    }
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return QUrl::fromLocalFile(documents);
    // Never a shared temporary folder: other users could read or plant files there.
    return QUrl::fromLocalFile(privateFallbackFolder());
}

void ZEBCorvaneCommons::setDownloadFolderURL(const QUrl &folder)
{
    // Must come before the cache is cleared, since the cached path is what tells which access to
    // close.
    if (!state().downloadFolder.isEmpty())
        ZEBBookmark::stopAccessing(state().downloadFolder.toLocalFile());
    // The new folder is not cached here; the next downloadFolderURL call resolves its bookmark and
    // checks it first.
    state().downloadFolder = QUrl();
    ZEBDefaults &defaults = ZEBDefaults::standard();
    if (folder.isEmpty()) {
        defaults.removeObject(downloadLocationKey);
        return;
    }
    const QByteArray bookmark = folder.isLocalFile() ? ZEBBookmark::create(folder.toLocalFile()) : QByteArray();
    // A folder that is not local or cannot be bookmarked also drops the earlier choice, so the
    // standard folder applies from then on.
    if (bookmark.isEmpty())
        defaults.removeObject(downloadLocationKey);
    else
        defaults.setData(downloadLocationKey, bookmark);
}

QUrl ZEBCorvaneCommons::URLForNewFileWithFilename(const QString &filename, const QUrl &folder)
{
    if (!folder.isLocalFile())
        return QUrl();
    const QString folderPath = QDir::cleanPath(QFileInfo(folder.toLocalFile()).absoluteFilePath());
    // The checks in the loop look inside the folder, so access is held around all of them and
    // released once after it.
    ZEBBookmark::startAccessing(folderPath);
    QUrl candidate;
    // For "report.pdf" the first round tries the plain name, the next ones "report-2.pdf" and
    // "report-3.pdf". An empty candidate is a refusal and is returned as it is. Nothing is created
    // here, so the name is free only as of the check.
    for (qint64 n = 1;; ++n) {
        candidate = candidateForNewFile(filename, folder, n);
        if (candidate.isEmpty() || !pathIsTaken(candidate.toLocalFile()))
            break;
    }
    ZEBBookmark::stopAccessing(folderPath);
    return candidate;
}

QUrl ZEBCorvaneCommons::candidateForNewFile(const QString &filename, const QUrl &folder, qint64 n)
{
    if (!folder.isLocalFile())
        return QUrl();
    // Made absolute and cleaned because it is compared as text with the candidate's folder at the
    // end: "/a/b/../c/" becomes "/a/c".
    const QString folderPath = QDir::cleanPath(QFileInfo(folder.toLocalFile()).absoluteFilePath());
    const QString name = safeComponent(filename);
    QString candidate = folderPath + QLatin1Char('/') + name;
    if (n > 1) {
        QString base;
        QString extension;
        splitExtension(name, &base, &extension);
        // The counter is filled in before the extension, so a percent sign within the extension is
        // not read as a place marker. "README" with n = 3 has no extension and gets "-3".
        const QString suffix = extension.isEmpty() ? QStringLiteral("-%1").arg(n) : QStringLiteral("-%1.%2").arg(n).arg(extension);
        candidate = folderPath + QLatin1Char('/') + withSuffix(base, suffix);
    }
    // The sanitiser makes one component; check anyway that nothing leaves the folder.
    if (QFileInfo(candidate).absolutePath() != folderPath)
        return QUrl();
    return QUrl::fromLocalFile(candidate);
}

QString ZEBCorvaneCommons::filenameOfDownloadURL(const QUrl &url)
{
    if (url.isEmpty())
        return QString();
    // The encoded text is split and only the chosen piece is decoded, so an escaped slash does not
    // count as a separator. It can appear in the result, though, and candidateForNewFile is what
    // turns that into one path component.
    const QString absolute = url.toString(QUrl::FullyEncoded);
    if (absolute.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)) {
        const qsizetype dn = absolute.indexOf(QLatin1String("dn="), 0, Qt::CaseInsensitive);
        if (dn < 0)
            return ZEBLocalizedText::text(QStringLiteral("UnknownMagnetLinkTitle"));
        const qsizetype start = dn + 3;
        const qsizetype end = absolute.indexOf(QLatin1Char('&'), start);
        // The value runs to the next ampersand, or with length -1 to the end of the link:
        // "dn=My%20File&tr=x" gives "My File".
        const QString encoded = absolute.mid(start, end < 0 ? -1 : end - start);
        return QUrl::fromPercentEncoding(encoded.toUtf8());
    }
    QString path = absolute;
    // Without this a link ending in a slash would have an empty last piece; "dir/" is named "dir".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype lastStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const QString last = path.mid(lastStart);
    // A link without a path is named by where it leads, which reads as the
    // fields show it: a host in its own letters when they cannot pass for
    // another, else in ASCII, and a look-alike user name never as a host.
    const QString authority = url.authority(QUrl::FullyEncoded);
    const QString origin = url.scheme() + QLatin1String("://");
    // With the scheme https the origin is 8 characters long, so the last piece starts at 8 only
    // when nothing but the authority, and perhaps a query, follows. What comes after the authority
    // is decoded and appended.
    if (!authority.isEmpty() && lastStart == origin.size() && path.startsWith(origin) && last.startsWith(authority))
        return ZEBShownText::authority(url) + QUrl::fromPercentEncoding(last.mid(authority.size()).toUtf8());
    return QUrl::fromPercentEncoding(last.toUtf8());
}

QUrl ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(const QString &recordID)
{
    if (recordID.isEmpty())
        return QUrl();
    // The record name is chosen by whichever device sent the request; only a
    // plain name may become a file name.
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,200}")));
    // "../x", or a name over 200 characters, becomes its SHA-256 in hex: 64 harmless characters.
    // The same record name gives the same file name each time, so the resume data is found again.
    const QString name = plain.match(recordID).hasMatch()
        ? recordID
        : Data::sha256HexFrom(recordID.toUtf8());
    return QUrl::fromLocalFile(resumeDataFolder() + QLatin1Char('/') + name + ZEBTransferWorkingFiles::resumeRecordSuffix());
}

QString ZEBCorvaneCommons::resumeDataFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    folder = folder.isEmpty() ? privateFallbackFolder() : folder + QLatin1Char('/') + QStringLiteral(CORVANE_IDENTIFIER_PREFIX);
    // Asked for every record a transfer touches: the folder is looked for
    // once per place it resolves to, not with a stat on every call. One that
    // went later is made again by the record's writer.
    static std::mutex madeMutex;
    // Holds folder paths rather than one flag, because the cache location may resolve to another
    // place later in the same process. The lock also covers making the folder.
    static QSet<QString> made;
    std::lock_guard lock(madeMutex);
    if (made.contains(folder))
        return folder;
    // Only a folder made here gets owner-only permissions; an existing one keeps its own.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Remembered only once it is really a folder, so a failed attempt is repeated on the next
    // call.
    if (QFileInfo(folder).isDir())
        made.insert(folder);
    return folder;
}

ZEBDispatchQueue &ZEBCorvaneCommons::utilitySerialQueue()
{
    return ZEBDispatch::serialUtilityQueue();
}

ZEBDispatchQueue &ZEBCorvaneCommons::utilityConcurrentQueue()
{
    return ZEBDispatch::concurrentUtilityQueue();
}

QString ZEBCorvaneCommons::stringFromDate(const QDateTime &date)
{
    if (!date.isValid())
        return QString();
    // A medium style: the long form with an abbreviated month and no weekday.
    QString format = QLocale().dateFormat(QLocale::LongFormat);
    // Takes out the weekday with its punctuation: "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy",
    // then "MMM d, yyyy" below. Four letters are required, so the day number, "d" or "dd", is
    // untouched.
    format.replace(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")), QString());
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return QLocale().toString(date.toLocalTime().date(), format.trimmed());
}

QString ZEBCorvaneCommons::stringFromCount(qint64 count)
{
    return QLocale().toString(count);
}

QString ZEBCorvaneCommons::localizedStringFromBytes(qint64 bytes)
{
    // File style (powers of 1000), kilobytes to terabytes only.
    const double value = bytes < 0 ? 0 : double(bytes);
    if (value < 1e6) {
        // 1 byte shows as 1 KB, so a file with content never reads as empty; 1500 bytes round to 2
        // KB. Zero and negative counts give 0 KB.
        const double kilobytes = value == 0 ? 0 : std::max(1.0, std::round(value / 1e3));
        return QStringLiteral("%1 KB").arg(numberText(kilobytes, 0));
    }
    // Larger units gain decimals: 2500000 bytes are 2.5 MB and 1234000000 are 1.23 GB, with the
    // separators of the user's locale.
    if (value < 1e9)
        return QStringLiteral("%1 MB").arg(numberText(value / 1e6, 1));
    if (value < 1e12)
        return QStringLiteral("%1 GB").arg(numberText(value / 1e9, 2));
    return QStringLiteral("%1 TB").arg(numberText(value / 1e12, 2));
}

ZEBUndoManager *ZEBCorvaneCommons::mainWindowUndoManager()
{
    if (g_runsInExtension.load())
        return nullptr;
    // Made on the first call outside an extension, with the application object that exists at that
    // moment; later calls return the same manager.
    static ZEBUndoManager *manager = new ZEBUndoManager(QCoreApplication::instance());
    return manager;
}

// Readers ask the flag on every call. While it is set there is no undo manager, and the login item
// is neither changed nor read.
void ZEBCorvaneCommons::setRunsInExtension(bool runsInExtension)
{
    g_runsInExtension.store(runsInExtension);
}

bool ZEBCorvaneCommons::runsInExtension()
{
    return g_runsInExtension.load();
}

// Judges the modifiers it is given, not the keyboard's present state. Only Shift and commandKey
// rule the click out, so it is looser than onlyControlPressed.
bool ZEBCorvaneCommons::isControlClick(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & controlKey) && !(modifiers & (Qt::ShiftModifier | commandKey));
}

bool ZEBCorvaneCommons::onlyOptionPressed()
{
    return onlyModifier(optionKey);
}

bool ZEBCorvaneCommons::onlyShiftPressed()
{
    return onlyModifier(Qt::ShiftModifier);
}

bool ZEBCorvaneCommons::onlyControlPressed()
{
    return onlyModifier(controlKey);
}

// Replaces the keyboard for the animation durations as well as the key tests. An empty function
// brings the real keyboard back.
void ZEBCorvaneCommons::setModifierSourceForTesting(std::function<Qt::KeyboardModifiers()> source)
{
    state().modifierSource = std::move(source);
}

void ZEBCorvaneCommons::playAlertSound()
{
    // Silent until a handler is set, and again after an empty one is passed.
    if (state().alertSound)
        state().alertSound();
}

void ZEBCorvaneCommons::setAlertSoundHandler(std::function<void()> handler)
{
    state().alertSound = std::move(handler);
}

void ZEBCorvaneCommons::setAppShouldLaunchAtLogin(bool launchAtLogin)
{
    if (runsInExtension())
        return;
    // Failures are not reported here: the preferences read the state back.
    ZEBModernLoginItemController().setEnabled(launchAtLogin);
}

bool ZEBCorvaneCommons::appShouldLaunchAtLogin()
{
    // An extension reads false here whatever the app's real setting is.
    if (runsInExtension())
        return false;
    return ZEBModernLoginItemController().isEnabled();
}

// Holding Shift stretches the animation from 0.3 to 0.75, even with other keys down, unlike
// onlyShiftPressed. When respectModifier is false the keyboard is not asked at all.
double ZEBCorvaneCommons::animationDurationRespectingModifier(bool respectModifier)
{
    return respectModifier && (currentModifiers() & Qt::ShiftModifier) ? 0.75 : 0.3;
}

double ZEBCorvaneCommons::shortAnimationDurationRespectingModifier(bool respectModifier)
{
    return respectModifier && (currentModifiers() & Qt::ShiftModifier) ? 0.425 : 0.175;
}
