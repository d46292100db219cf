/*
 * Finds application bundles and reads their information dictionary and translated strings. Each
 * folder path maps to one Private held in a process-wide registry, so copies of a ZEBBundle and
 * separate lookups of the same path share its caches. Those caches fill on first use under the
 * Private's mutex and are not refreshed, so later changes on disk go unseen. The main bundle is
 * found from the executable's location unless a test has set another. String lookups walk the
 * user's languages, then the fallbacks, and end at the caller's default or the key.
 */
#include "libraries/base/ZEBBundle.h"

#include "libraries/base/ZEBStringsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>

#include <dlfcn.h>
#include <mutex>

Q_LOGGING_CATEGORY(lcBundle, "corvane.base.bundle")

struct ZEBBundle::Private
{
    QString path;
    // Guards info and tables; path is set before the object is handed out and does not change, so
    // it is read without the lock.
    std::mutex mutex;
    std::optional<QVariantMap> info;
    // Parsed tables by "<lproj>/<table>"; an unreadable or missing table is an empty one.
    QHash<QString, QHash<QString, QString>> tables;

    // The caller must hold the mutex. The returned reference points into tables, and the next call
    // may insert and rehash, so use it before calling again.
    const QHash<QString, QString> &table(const QString &resources, const QString &lproj, const QString &name)
    {
        const QString cacheKey = lproj + u'/' + name;
        auto it = tables.constFind(cacheKey);
        if (it != tables.constEnd())
            return *it;
        QHash<QString, QString> parsed;
        QFile file(resources + u'/' + lproj + u'/' + name + QStringLiteral(".strings"));
        if (file.open(QIODevice::ReadOnly)) {
            QString error;
            if (auto t = ZEBStringsFile::parse(file.readAll(), &error))
                parsed = std::move(*t);
            else
                qCWarning(lcBundle) << "unreadable string table" << file.fileName() << error;
        }
        // A failed load is stored as well, so a missing file is looked for once and a bad one is
        // warned about once.
        return *tables.insert(cacheKey, std::move(parsed));
    }
};

namespace {

std::mutex &mainMutex()
{
    static std::mutex m;
    return m;
}

std::optional<ZEBBundle> &mainOverride()
{
    static std::optional<ZEBBundle> bundle;
    return bundle;
}

// Where the running program's file is, independent of QCoreApplication.
QString executablePath()
{
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return path.isEmpty() ? QCoreApplication::applicationFilePath() : path;
}

// The localization folders to try, best first.
QStringList preferredLocalizations()
{
    QStringList out;
    for (const QString &language : QLocale().uiLanguages()) {
        // For "de-AT" this tries de-AT.lproj, de_AT.lproj and de.lproj; repeats are skipped, so
        // the earliest position wins.
        for (const QString &candidate : {language, QString(language).replace(u'-', u'_'), language.section(u'-', 0, 0)}) {
            const QString lproj = candidate + QStringLiteral(".lproj");
            if (!candidate.isEmpty() && !out.contains(lproj))
                out.append(lproj);
        }
    }
    for (const QString &fallback : {QStringLiteral("Base.lproj"), QStringLiteral("en.lproj")}) {
        if (!out.contains(fallback))
            out.append(fallback);
    }
    return out;
}

} // namespace

ZEBBundle::ZEBBundle(std::shared_ptr<Private> d) : d(std::move(d)) {}

std::shared_ptr<ZEBBundle::Private> ZEBBundle::sharedPrivate(const QString &cleanPath)
{
    // One object per folder for the life of the process, so that its
    // information and string tables are read once.
    static std::mutex mutex;
    static QHash<QString, std::shared_ptr<Private>> registry;
    std::lock_guard lock(mutex);
    std::shared_ptr<Private> &p = registry[cleanPath];
    if (!p) {
        p = std::make_shared<Private>();
        p->path = cleanPath;
    }
    return p;
}

std::optional<ZEBBundle> ZEBBundle::bundleWithPath(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return std::nullopt;
    return ZEBBundle(sharedPrivate(QDir::cleanPath(info.absoluteFilePath())));
}

ZEBBundle ZEBBundle::bundleForBinary(const QString &binaryPath)
{
    const QFileInfo binary(binaryPath);
    QDir dir = binary.absoluteDir();
    const QString folder = dir.absolutePath();
    // /opt/X.app/Contents/MacOS leads two levels up to /opt/X.app; a binary in another kind of
    // folder has that folder as its bundle.
    if (folder.endsWith(QStringLiteral("/Contents/MacOS"))) {
        QDir bundleDir(folder);
        bundleDir.cdUp();
        bundleDir.cdUp();
        if (auto b = bundleWithPath(bundleDir.absolutePath()))
            return *b;
    }
    return ZEBBundle(sharedPrivate(QDir::cleanPath(folder)));
}

ZEBBundle ZEBBundle::mainBundle()
{
    std::lock_guard lock(mainMutex());
    if (mainOverride())
        return *mainOverride();
    // Detected once, on the first call without an override; removing an override brings this same
    // bundle back.
    static const ZEBBundle detected = bundleForBinary(executablePath());
    return detected;
}

void ZEBBundle::setMainBundleForTesting(std::optional<ZEBBundle> bundle)
{
    std::lock_guard lock(mainMutex());
    mainOverride() = std::move(bundle);
}

std::optional<ZEBBundle> ZEBBundle::bundleContainingCode(const void *address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return std::nullopt;
    const QString binary = QFile::decodeName(info.dli_fname);
    // The main program is reported by the name it was started with, which may
    // be relative to a working folder that has changed since.
    if (!binary.startsWith(u'/'))
        return bundleForBinary(executablePath());
    // Symbolic links are resolved so that a linked library is placed by its real folder; the
    // result is empty when the file no longer exists.
    const QString canonical = QFileInfo(binary).canonicalFilePath();
    return bundleForBinary(canonical.isEmpty() ? binary : canonical);
}

QString ZEBBundle::bundlePath() const
{
    return d->path;
}

QUrl ZEBBundle::bundleURL() const
{
    // The trailing slash marks a folder, so relative URLs resolve inside the bundle and not beside
    // it.
    return QUrl::fromLocalFile(d->path + u'/');
}

QString ZEBBundle::resourcePath() const
{
    const QString contained = d->path + QStringLiteral("/Contents/Resources");
    return QFileInfo(contained).isDir() ? contained : d->path;
}

QVariantMap ZEBBundle::infoDictionary() const
{
    std::lock_guard lock(d->mutex);
    if (!d->info) {
        QVariantMap map;
        QFile file(d->path + QStringLiteral("/Contents/Info.json"));
        if (file.open(QIODevice::ReadOnly)) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
            // A JSON array or a syntax error leaves the map empty, and that empty map is kept like
            // a good one.
            if (doc.isObject())
                map = doc.object().toVariantMap();
            else
                qCWarning(lcBundle) << "unreadable" << file.fileName() << error.errorString();
        }
        d->info = map;
    }
    return *d->info;
}

QString ZEBBundle::bundleIdentifier() const
{
    const QVariant id = infoDictionary().value(QStringLiteral("CFBundleIdentifier"));
    return id.typeId() == QMetaType::QString ? id.toString() : QString();
}

QString ZEBBundle::localizedString(const QString &key, const QString &value, const QString &table) const
{
    const QString tableName = table.isEmpty() ? QStringLiteral("Localizable") : table;
    const QString resources = resourcePath();
    {
        std::lock_guard lock(d->mutex);
        // The search falls through per key: one missing from de.lproj may still come from
        // Base.lproj or en.lproj.
        for (const QString &lproj : preferredLocalizations()) {
            const auto &strings = d->table(resources, lproj, tableName);
            auto it = strings.constFind(key);
            if (it != strings.constEnd())
                return *it;
        }
    }
    return value.isEmpty() ? key : value;
}
