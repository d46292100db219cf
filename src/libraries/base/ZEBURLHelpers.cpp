/*
 * Works on URLs through their decoded paths: finding free names for new files, measuring files and
 * folders, and taking apart or extending paths and queries. The naming part splits a path into
 * folder, base and extension, then tries numbered candidates against the file system within the
 * name limits. The size part rests on statNoFollow, which looks at links themselves instead of
 * their targets. Failures come back as none or false, except that isDirectory and
 * anySizeOfDirectory throw ZEBURLError for the wrong kind of URL.
 */
#include "libraries/base/ZEBURLHelpers.h"

#include "libraries/base/ZEBGraphemes.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr qsizetype kMaxNameCharacters = 250;
// NAME_MAX of the file systems we write to, in bytes.
constexpr qsizetype kMaxNameBytes = 255;

QString pathOf(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
}

// Counterpart of pathOf: puts a changed path back in the same form. A URL that is not a file URL
// keeps its other parts, such as host and query.
QUrl withPath(const QUrl &url, const QString &path)
{
    if (url.isLocalFile())
        return QUrl::fromLocalFile(path);
    QUrl out = url;
    out.setPath(path, QUrl::DecodedMode);
    return out;
}

bool entryExists(const QString &path)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    // stat fails for a link whose target is gone; lstat then still finds the link itself, so the
    // name counts as taken.
    return ::stat(native.constData(), &st) == 0 || ::lstat(native.constData(), &st) == 0;
}

// Shortens base from its end so that base + suffix + dottedExtension fits the
// name limits; none when no base name is left.
std::optional<QString> fittingBase(QString base, const QString &suffix, const QString &dottedExtension)
{
    const qsizetype baseCount = ZEBGraphemes::count(base);
    const qsizetype total = baseCount + ZEBGraphemes::count(suffix) + ZEBGraphemes::count(dottedExtension);
    // Just the excess is cut from the base. With 300 characters, "-2" and ".txt" the total is 306,
    // so 56 go and 244 stay, which makes 250.
    if (total > kMaxNameCharacters)
        base = ZEBGraphemes::prefix(base, baseCount - (total - kMaxNameCharacters));
    qsizetype keep = ZEBGraphemes::count(base);
    const qsizetype fixedBytes = (suffix + dottedExtension).toUtf8().size();
    // Characters may take several bytes, so the byte limit needs its own pass. For 200 two-byte
    // letters with "-2.txt" it stops at 124: 248 + 6 = 254 bytes, where 125 would give 256.
    while (keep > 0 && base.toUtf8().size() + fixedBytes > kMaxNameBytes)
        base = ZEBGraphemes::prefix(base, --keep);
    if (base.isEmpty())
        return std::nullopt;
    return base;
}

bool fits(const QString &name)
{
    return name.toUtf8().size() <= kMaxNameBytes && ZEBGraphemes::count(name) <= kMaxNameCharacters;
}

struct FileStat
{
    bool ok = false;
    bool directory = false;
    qint64 size = 0;
};

FileStat statNoFollow(const QString &path)
{
    struct stat st {};
    FileStat out;
    // On failure the defaults remain, so a missing item is reported as neither ok nor a directory.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return out;
    out.ok = true;
    out.directory = S_ISDIR(st.st_mode);
    out.size = st.st_size;
    return out;
}

// The size of one item that is not a folder.
std::optional<qint64> singleFileSize(const QString &path)
{
    const FileStat st = statNoFollow(path);
    if (!st.ok || st.directory)
        return std::nullopt;
    return st.size;
}

// Adds the sizes below `folder`; false when the folder cannot be opened.
bool addSizes(const QString &folder, bool skipHiddenFiles, qint64 &sum)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    while (dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        // These two entries name the folder itself and its parent; following them would make the
        // recursion endless.
        if (name == u"." || name == u"..")
            continue;
        // A hidden folder is skipped here before it is entered, so its visible contents do not
        // count either.
        if (skipHiddenFiles && name.startsWith(u'.'))
            continue;
        const QString path = folder + u'/' + name;
        // Links are not followed, so a link to a folder above cannot lead the walk in a circle; it
        // adds its own size.
        const FileStat st = statNoFollow(path);
        if (!st.ok)
            continue;
        if (st.directory)
            addSizes(path, skipHiddenFiles, sum); // unreadable subfolders add nothing
        else
            sum += st.size;
    }
    ::closedir(dir);
    return true;
}

} // namespace

namespace URL {

QString pathExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // The two tests keep ".profile" and "name." without an extension.
    if (dot <= 0 || dot == name.size() - 1)
        return QString();
    return name.mid(dot + 1);
}

QString deletingPathExtension(const QString &name)
{
    const QString extension = pathExtension(name);
    // The extra 1 removes the dot. A name that ends in a dot has no extension and comes back
    // whole.
    return extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
}

std::optional<QUrl> guaranteedNonexistingURL(const QUrl &url)
{
    QString path = pathOf(url);
    // Trailing slashes go first, so "/x/dir/" yields the name "dir". The root keeps its slash,
    // ends up with an empty name and is returned as it is.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    if (name.isEmpty())
        return url;
    const QString extension = pathExtension(name);
    const QString dotted = extension.isEmpty() ? QString() : u'.' + extension;
    QString base = deletingPathExtension(name);

    QString candidate = name;
    // An overlong name is shortened before the first look at the disk, and the numbered candidates
    // build on the shortened base.
    if (!fits(name)) {
        const auto shortened = fittingBase(base, QString(), dotted);
        if (!shortened)
            return std::nullopt;
        base = *shortened;
        candidate = base + dotted;
    }
    if (!entryExists(folder + candidate))
        return candidate == name ? url : withPath(url, folder + candidate);
    for (quint64 n = 2;; ++n) {
        const QString suffix = u'-' + QString::number(n);
        // Checked for each number because the suffix grows, for example from "-9" to "-10". The
        // base may shrink again, but never grows back.
        if (!fits(base + suffix + dotted)) {
            const auto shortened = fittingBase(base, suffix, dotted);
            if (!shortened)
                return std::nullopt;
            base = *shortened;
        }
        candidate = base + suffix + dotted;
        if (!entryExists(folder + candidate))
            return withPath(url, folder + candidate);
    }
}

std::optional<QUrl> safeWritingURL(const QUrl &url)
{
    return guaranteedNonexistingURL(url);
}

bool isDirectory(const QUrl &url)
{
    if (!url.isLocalFile())
        throw ZEBURLError(ZEBURLError::notAFileURL);
    return statNoFollow(url.toLocalFile()).directory;
}

std::optional<qint64> anySizeOfDirectory(const QUrl &url, bool skipHiddenFiles)
{
    if (!isDirectory(url))
        throw ZEBURLError(ZEBURLError::notAFolder);
    QString folder = url.toLocalFile();
    // addSizes puts its own slash between folder and entry name.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    qint64 sum = 0;
    if (!addSizes(folder, skipHiddenFiles, sum))
        return std::nullopt;
    if (sum < 1)
        return std::nullopt;
    return sum;
}

std::optional<qint64> anyFileSize(const QUrl &url)
{
    try {
        if (isDirectory(url))
            return anySizeOfDirectory(url, true);
    } catch (const ZEBURLError &) {
        // Turns the exception for a URL that is not a file URL into none. A missing item does not
        // throw: isDirectory says false and singleFileSize then finds nothing.
        return std::nullopt;
    }
    return singleFileSize(url.toLocalFile());
}

QUrl parent(const QUrl &url)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    QUrl out = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The slash before the removed component stays: "/a/b/" gives "/a/", and "/" gives "/".
    out.setPath(slash < 0 ? QString() : path.left(slash + 1), QUrl::DecodedMode);
    return out;
}

std::optional<QHash<QString, QString>> queryParametersDictionary(const QUrl &url)
{
    if (!url.hasQuery())
        return std::nullopt;
    QHash<QString, QString> out;
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString &part : query.split(u'&')) {
        const QStringList pieces = part.split(u'=');
        // value() returns an empty string for a missing piece, so "a=1&b&a=2" gives a the value 2
        // and b an empty one.
        out.insert(pieces.value(0), pieces.value(1));
    }
    return out;
}

QString localizedFilename(const QUrl &url, bool forceDeletePathExtension)
{
    QString path = url.path(QUrl::FullyDecoded);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    return forceDeletePathExtension ? deletingPathExtension(name) : name;
}

QString localizedName(const QUrl &url)
{
    return localizedFilename(url, true);
}

std::optional<QUrl> fromString(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace URL

QUrl operator/(const QUrl &url, const QString &component)
{
    if (component.isEmpty())
        return url;
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(u'/'))
        path.append(u'/');
    // One leading slash of the component is dropped, so "/a" or "/a/" with "b" or "/b" gives
    // "/a/b".
    path.append(component.startsWith(u'/') ? component.mid(1) : component);
    QUrl out = url;
    // Decoded mode takes the path as plain text, so a percent sign in the component stands for
    // itself.
    out.setPath(path, QUrl::DecodedMode);
    return out;
}

QUrl &operator/=(QUrl &url, const QString &component)
{
    url = url / component;
    return url;
}
