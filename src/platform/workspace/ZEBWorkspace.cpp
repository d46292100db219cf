/*
 * Finds, starts and ends applications laid out as bundles (<bundle>/Contents/MacOS/<program>),
 * using /proc for running processes and desktop entries for installed ones. Executable paths are
 * mapped to bundles by bundlePathForExecutable(), and bundleInfo() supplies the identifier and
 * program name. Processes share one piece of state, a folder of marker files: an application
 * writes its own with markFinishedLaunching(), and runningApplications() reads them. A marker
 * counts only if both process id and start time match.
 */
#include "platform/workspace/ZEBWorkspace.h"

#include "platform/ipc/ZEBIPCBlockingCall.h"
#include "platform/workspace/ZEBApplicationRegistry.h"
#include "platform/workspace/ZEBDesktopEntry.h"
#include "platform/workspace/ZEBProcessLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Field 22 of /proc/<pid>/stat (clock ticks after boot); with the id it names
// one process for good. Empty when the process is gone or a zombie.
QByteArray startTimeOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The second field is the program's name in parentheses and may itself contain blanks or ')',
    // so the last ')' is the dependable place to start from.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    // After ") " come the fields from the third (state) on.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields.value(0) == "Z" || fields.value(0) == "X")
        return {};
    // Index 0 is field 3, so field 22 is index 19, which is why at least 20 entries are required
    // above.
    return fields.value(19);
}

QString markerPath(qint64 pid)
{
    return ZEBWorkspace::finishedLaunchingFolder() + u'/' + QString::number(pid);
}

bool hasFinishedLaunching(qint64 pid, const QByteArray &startTime)
{
    QFile marker(markerPath(pid));
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    // The start time guards against reused ids: a marker left by an earlier process 4711 does not
    // match a new process 4711 that started at another tick.
    return marker.read(256).trimmed() == QByteArray::number(pid) + ' ' + startTime;
}

QString resolveProgram(const QString &program)
{
    if (program.isEmpty())
        return {};
    if (QFileInfo(program).isAbsolute())
        return program;
    return QStandardPaths::findExecutable(program);
}

std::optional<QString> bundleOfProgram(const QString &program)
{
    // Turns the empty path that means "not in a bundle" into nothing.
    const QString bundle = ZEBWorkspace::bundlePathForExecutable(resolveProgram(program));
    if (bundle.isEmpty())
        return std::nullopt;
    return bundle;
}

} // namespace

namespace ZEBWorkspace {

QList<ZEBRunningApplication> runningApplications()
{
    QList<ZEBRunningApplication> apps;
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        // /proc also holds folders such as "sys"; just the names that are whole numbers are
        // processes.
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && pid > 0)
            pids.append(pid);
    }
    // The folder listing is sorted as text, which puts "10" before "9".
    std::sort(pids.begin(), pids.end());
    const uid_t me = ::getuid();
    for (qint64 pid : pids) {
        struct stat info {};
        const QByteArray procPath = QByteArray("/proc/") + QByteArray::number(pid);
        // Passes over other users' processes and those that ended since the listing.
        if (::stat(procPath.constData(), &info) != 0 || info.st_uid != me)
            continue;
        const QString exe = QFile::symLinkTarget(QString::fromLatin1(procPath + "/exe"));
        // Linux appends this suffix to the link once the program file has been removed or
        // replaced, so the path no longer names a usable file.
        if (exe.isEmpty() || exe.endsWith(QLatin1String(" (deleted)")))
            continue;
        const QString bundle = bundlePathForExecutable(exe);
        if (bundle.isEmpty())
            continue;
        // Doubles as a check that the process is still there, and supplies the value its marker is
        // compared with.
        const QByteArray startTime = startTimeOf(pid);
        if (startTime.isEmpty())
            continue;
        ZEBRunningApplication app;
        app.processIdentifier = pid;
        app.executablePath = exe;
        app.bundlePath = bundle;
        // Stays empty when the bundle has no readable Info.json; the application is listed all the
        // same.
        app.bundleIdentifier = bundleInfo(bundle).value(QStringLiteral("CFBundleIdentifier")).toString();
        app.finishedLaunching = hasFinishedLaunching(pid, startTime);
        apps.append(app);
    }
    return apps;
}

bool isRunning(qint64 processIdentifier)
{
    return !startTimeOf(processIdentifier).isEmpty();
}

bool terminate(const ZEBRunningApplication &application)
{
    // kill() takes 0 and negative numbers as process groups, so such an id could hit far more than
    // one process.
    if (application.processIdentifier <= 0)
        return false;
    // True means that the signal was sent, not that the application has ended.
    return ::kill(pid_t(application.processIdentifier), SIGTERM) == 0;
}

QuitAnswer requestQuit(const ZEBRunningApplication &application, double timeoutSeconds)
{
    if (application.processIdentifier <= 0)
        return QuitAnswer::Unreachable;
    const ZEBIPCBlockingCall::Result result = ZEBIPCBlockingCall::call(
        applicationServiceName, QStringLiteral("quit"), {}, timeoutSeconds,
        [&](qint64 peer) { return peer == application.processIdentifier; });
    if (!result.reached)
        return QuitAnswer::Unreachable;
    // An app that ends at once may close the channel before its answer is out.
    if (result.closedWithoutReply)
        return QuitAnswer::Quitting;
    // Silence is kept apart from a refusal, which is a reply whose first value is false.
    if (!result.reply)
        return QuitAnswer::NoAnswer;
    return result.reply->at(0).toBool() ? QuitAnswer::Quitting : QuitAnswer::Refused;
}

QString finishedLaunchingFolder()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder the user id in the name keeps users apart in the common temporary
    // folder.
    if (runtime.isEmpty())
        runtime = QDir::tempPath() + QStringLiteral("/corvane-runtime-") + QString::number(::getuid());
    return runtime + QStringLiteral("/Corvane/launched");
}

void markFinishedLaunching()
{
    const QString folder = finishedLaunchingFolder();
    if (!QDir().mkpath(folder))
        return;
    ::chmod(QFile::encodeName(QFileInfo(folder).absolutePath()).constData(), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Records of processes that ended are dropped on the way.
    const QStringList entries = QDir(folder).entryList(QDir::Files);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Names that are not numbers are left alone, including the temporary file another process
        // may be writing through QSaveFile.
        if (ok && !isRunning(pid))
            QFile::remove(folder + u'/' + entry);
    }
    const qint64 pid = ::getpid();
    // QSaveFile puts the file in place at commit(), so a reader does not find a half-written
    // record. The text must stay in the form that hasFinishedLaunching() rebuilds: id, one blank,
    // start time.
    QSaveFile marker(markerPath(pid));
    if (!marker.open(QIODevice::WriteOnly))
        return;
    marker.write(QByteArray::number(pid) + ' ' + startTimeOf(pid) + '\n');
    marker.commit();
}

// Walks up from the program and checks the folder names: /opt/App/Contents/MacOS/app gives
// /opt/App. Any other layout gives an empty path.
QString bundlePathForExecutable(const QString &executablePath)
{
    if (executablePath.isEmpty())
        return {};
    QString resolved = QFileInfo(executablePath).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist; the path is then tidied as
    // text, without resolving links.
    if (resolved.isEmpty())
        resolved = QDir::cleanPath(executablePath);
    const QFileInfo exe(resolved);
    const QDir macOS = exe.dir();
    if (macOS.dirName() != QLatin1String("MacOS"))
        return {};
    QDir contents = macOS;
    if (!contents.cdUp() || contents.dirName() != QLatin1String("Contents"))
        return {};
    QDir bundle = contents;
    // /Contents/MacOS/app would make the file system root the bundle, which is refused.
    if (!bundle.cdUp() || bundle.path() == QLatin1String("/"))
        return {};
    return bundle.path();
}

QVariantMap bundleInfo(const QString &bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Contents/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 1 MiB. Text that does not parse as a JSON object gives an empty map, the same
    // as a missing file.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1 << 20));
    return document.isObject() ? document.object().toVariantMap() : QVariantMap();
}

QString bundleExecutable(const QString &bundlePath)
{
    const QVariant name = bundleInfo(bundlePath).value(QStringLiteral("CFBundleExecutable"));
    if (name.typeId() != QMetaType::QString)
        return {};
    const QString executable = name.toString();
    // The name must be a single path component, so that the result stays directly in the bundle's
    // MacOS folder.
    if (executable.isEmpty() || executable.contains(u'/') || executable == QLatin1String(".")
        || executable == QLatin1String(".."))
        return {};
    const QString path = bundlePath + QStringLiteral("/Contents/MacOS/") + executable;
    const QFileInfo info(path);
    if (!info.isFile() || !info.isExecutable())
        return {};
    return path;
}

bool openApplication(const QString &bundlePath)
{
    const QString program = bundleExecutable(bundlePath);
    if (program.isEmpty())
        return false;
    return ZEBProcessLauncher::shared().startDetached({program});
}

std::optional<QString> urlForApplicationWithBundleIdentifier(const QString &bundleIdentifier)
{
    // The identifier becomes a file name, so a slash or a leading dot, which could lead elsewhere
    // or to a hidden file, is turned down.
    if (bundleIdentifier.isEmpty() || bundleIdentifier.contains(u'/') || bundleIdentifier.startsWith(u'.'))
        return std::nullopt;
    const QString desktopFile = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                       bundleIdentifier + QStringLiteral(".desktop"));
    if (desktopFile.isEmpty())
        return std::nullopt;
    const auto entry = ZEBDesktopEntry::load(desktopFile);
    if (!entry || !entry->isApplication())
        return std::nullopt;
    const auto argv = ZEBDesktopEntry::splitExec(entry->exec());
    if (!argv || argv->isEmpty())
        return std::nullopt;
    // Only the first argument is looked at. An Exec that starts with a wrapper such as env
    // resolves to the wrapper, which is in no bundle, and gives nothing.
    return bundleOfProgram(argv->first());
}

std::optional<QString> urlForApplicationToOpenURL(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    const auto app = ZEBApplicationRegistry::defaultApplicationForType(QStringLiteral("x-scheme-handler/") + url.scheme());
    if (!app)
        return std::nullopt;
    // A default handler that is not laid out as a bundle also gives nothing, so an empty result
    // does not mean that the link has no handler.
    return bundleOfProgram(app->program);
}

} // namespace ZEBWorkspace
