#include "ZEBTestBundles.h"

#include "ZEBTestZipWriter.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty data counts as success, since 0 bytes written equals its size; the marker files in make()
// rely on that.
bool writeFile(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    // Set explicitly, so the final mode does not depend on the umask.
    return file.setPermissions(permissions);
}

// A hard link where the file system allows it: the program keeps its path
// inside the bundle (what /proc shows) without copying megabytes.
bool linkOrCopy(const QString &from, const QString &to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    // Reached across file systems, for example. Neither link() nor copy() replaces an existing
    // target, so a leftover file there makes this return false.
    return QFile::copy(from, to);
}

bool copyBundle(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    if (!QDir().mkpath(to))
        return false;
    while (it.hasNext()) {
        const QString source = it.next();
        // The rest keeps its leading slash: with from "/b/Updater.app", the source
        // "/b/Updater.app/Contents/x" becomes to + "/Contents/x".
        const QString target = to + source.mid(from.size());
        const QFileInfo info = it.fileInfo();
        // isDir() is also true for a link to a folder; without the second test such a link would
        // turn into a real, empty folder.
        if (info.isDir() && !info.isSymLink()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!linkOrCopy(source, target)) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace ZEBTestBundles {

QStringList reportLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QString standInProgram()
{
    return QStringLiteral(CORVANE_TEST_STANDIN);
}

QString builtHelpersFolder()
{
    return QStringLiteral(CORVANE_TEST_HELPERS_DIR);
}

QString uniqueBundleID()
{
    return QStringLiteral("at.halvorn.Corvane.test") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QString make(const QString &folder, const ZEBTestAppBundle &spec)
{
    const QString bundle = folder + u'/' + spec.fileName;
    if (!QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")) || !QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")))
        return {};
    // The executable name has to match the program path written below.
    QJsonObject info{{QStringLiteral("CFBundleName"), QStringLiteral("Corvane")},
                     {QStringLiteral("CFBundleExecutable"), QStringLiteral("Corvane")},
                     {QStringLiteral("CFBundleIdentifier"), spec.bundleID},
                     {QStringLiteral("CFBundleShortVersionString"), spec.version},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("1")}};
    const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto rwx = rw | QFileDevice::ExeOwner;
    if (!writeFile(bundle + QStringLiteral("/Contents/Info.json"), QJsonDocument(info).toJson(), rw))
        return {};
    const QString program = bundle + QStringLiteral("/Contents/MacOS/Corvane");
    if (spec.standIn) {
        if (!linkOrCopy(standInProgram(), program))
            return {};
    } else if (!writeFile(program, "#!/bin/sh\nexit 0\n", rwx)) {
        return {};
    }
    if (spec.ignoreSigterm && !writeFile(bundle + QStringLiteral("/Contents/Resources/ignore-sigterm"), {}, rw))
        return {};
    if (spec.quitAnswer == ZEBTestAppBundle::QuitAnswer::Refuses
        && !writeFile(bundle + QStringLiteral("/Contents/Resources/refuse-quit"), {}, rw))
        return {};
    if (spec.quitAnswer == ZEBTestAppBundle::QuitAnswer::Unreachable
        && !writeFile(bundle + QStringLiteral("/Contents/Resources/no-channel"), {}, rw))
        return {};
    if (spec.withHelpers) {
        for (const char *helper : {"Updater.app", "respawnd.app"}) {
            const QString name = QString::fromLatin1(helper);
            if (!copyBundle(builtHelpersFolder() + u'/' + name, bundle + QStringLiteral("/Contents/MacOS/") + name))
                return {};
        }
    }
    return bundle;
}

QByteArray zipOfTree(const QString &path)
{
    const QFileInfo root(path);
    // The parent folder, so that names start with the tree's own: for "/t/Corvane.app" the base is
    // "/t/", and "/t/Corvane.app/Contents" is stored as "Corvane.app/Contents/".
    const QString base = root.absolutePath() + u'/';
    QList<ZEBTestZipEntry> entries;
    auto add = [&](const QString &item) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(item);
        // lstat() describes a link itself; stat() would record the type and mode of its target. An
        // item that cannot be examined gets no entry.
        if (::lstat(native.constData(), &st) != 0)
            return;
        QByteArray name = QFile::encodeName(item.mid(base.size()));
        QByteArray data;
        if (S_ISDIR(st.st_mode)) {
            name += '/';
        } else if (S_ISLNK(st.st_mode)) {
            data = QFile::encodeName(QFile::symLinkTarget(item));
            // symLinkTarget() gives an absolute path, so the raw link text replaces it and
            // relative links stay relative. readlink() adds no terminating zero, hence the
            // explicit length.
            char buffer[4096];
            const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer);
            if (n > 0)
                data = QByteArray(buffer, n);
        } else {
            QFile file(item);
            if (file.open(QIODevice::ReadOnly))
                data = file.readAll();
        }
        entries.append({name, data, quint32(st.st_mode)});
    };
    // The iterator yields only what lies below its start folder, so the root is added by itself,
    // ahead of its contents.
    add(root.absoluteFilePath());
    QDirIterator it(root.absoluteFilePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        add(it.next());
    return zebTestZip(entries);
}

} // namespace ZEBTestBundles
