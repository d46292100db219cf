/*
 * Provides process-wide services: two defaults stores, the app group folder, two background queues
 * and the host object. The stores, the folder and the host live in one OnceValues record guarded
 * by its mutex, while the queues are function-local statics outside it. The stores and the folder
 * need ZEBLibraryAppInfo to be set up first, and the group store and the folder also need a group
 * identifier; without these, qFatal() stops the process.
 */
#include "libraries/base/ZEBLibrary.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>

#include <mutex>
#include <optional>

#include <sys/stat.h>

namespace {

// The values made once on first use. A mutex rather than call_once, so that
// tests can forget them; recursive, so that a change signal sent while
// registering may reach code that asks for the same defaults again.
struct OnceValues
{
    std::recursive_mutex mutex;
    ZEBDefaults *appDefaults = nullptr;
    ZEBDefaults *groupAppDefaults = nullptr;
    std::optional<QUrl> appGroupURL;
    QPointer<QObject> host;
    // Stays true when the host object is destroyed and the QPointer turns null, so
    // hostApplication() then gives nullptr and does not fall back to the application object.
    bool hostSet = false;
};

OnceValues &once()
{
    static OnceValues values;
    return values;
}

ZEBLibraryAppInfo requireSharedInfo(const char *user)
{
    const auto info = ZEBLibraryAppInfo::shared();
    if (!info)
        qFatal("%s used before ZEBLibraryAppInfo::setupSharedObjectWith", user);
    return *info;
}

QString requireGroupID(const char *user)
{
    const auto groupID = requireSharedInfo(user).groupID();
    if (!groupID || groupID->isEmpty())
        qFatal("%s needs a ZEBLibraryAppInfo set up with an app group identifier", user);
    return *groupID;
}

QString queueLabel(const char *suffix)
{
    QString prefix = ZEBBundle::mainBundle().bundleIdentifier();
    if (prefix.isEmpty())
        prefix = QStringLiteral("at.halvorn.ZEBLibrary");
    return prefix + QLatin1String(suffix);
}

} // namespace

ZEBDefaults &AppDefaults()
{
    OnceValues &values = once();
    std::lock_guard lock(values.mutex);
    if (!values.appDefaults) {
        const ZEBLibraryAppInfo info = requireSharedInfo("AppDefaults");
        // Stored before registering: a call that comes back here during registerDefaults() finds
        // the pointer set and returns, instead of registering again without end.
        values.appDefaults = &ZEBDefaults::standard();
        if (!info.appDefaults().isEmpty())
            values.appDefaults->registerDefaults(info.appDefaults());
    }
    return *values.appDefaults;
}

ZEBDefaults &GroupAppDefaults()
{
    OnceValues &values = once();
    std::lock_guard lock(values.mutex);
    if (!values.groupAppDefaults) {
        const ZEBLibraryAppInfo info = requireSharedInfo("GroupAppDefaults");
        const QString groupID = requireGroupID("GroupAppDefaults");
        ZEBDefaults *defaults = ZEBDefaults::suite(groupID);
        if (!defaults)
            qFatal("GroupAppDefaults: the defaults of the app group %s cannot be opened", qPrintable(groupID));
        // Stored ahead of registration for the same reason as in AppDefaults().
        values.groupAppDefaults = defaults;
        if (!info.groupAppDefaults().isEmpty())
            defaults->registerDefaults(info.groupAppDefaults());
    }
    return *values.groupAppDefaults;
}

// Only builds the text and touches no disk. It is empty when Qt reports no generic data location,
// which appGroupURL() treats as a failure.
QString ZEBLibrary::appGroupPath()
{
    const QString groupID = requireGroupID("ZEBLibrary::appGroupPath");
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return dataHome.isEmpty() ? QString() : dataHome + u'/' + groupID;
}

std::optional<QUrl> ZEBLibrary::appGroupURL()
{
    OnceValues &values = once();
    std::lock_guard lock(values.mutex);
    if (!values.appGroupURL) {
        // appGroupPath() makes the same check, but doing it here first lets the message name this
        // function.
        requireGroupID("ZEBLibrary::appGroupURL");
        // mkpath() also succeeds for a folder that already exists, so the mode is set in either
        // case and an older folder with wider rights becomes private too.
        const QString folder = appGroupPath();
        // A file in its place, or a folder of another user, is the user's to
        // sort out: it is reported, not replaced, and asked for again next time.
        if (folder.isEmpty() || !QDir().mkpath(folder)
            || ::chmod(QFile::encodeName(folder).constData(), S_IRWXU) != 0) {
            qWarning("ZEBLibrary::appGroupURL: the app group folder %s cannot be made or is not the user's own",
                     qPrintable(folder));
            return std::nullopt;
        }
        // The trailing slash marks a folder: a relative name resolved against this URL lands
        // inside it instead of replacing its last part.
        values.appGroupURL = QUrl::fromLocalFile(folder + u'/');
    }
    return *values.appGroupURL;
}

ZEBDispatchQueue &ZEBLibrary::concurrentBackgroundQueue()
{
    // Made on the first call, and just once even when several threads arrive together; the label
    // is fixed from then on.
    static ZEBDispatchQueue queue(queueLabel(".ConcurrentQueue"), ZEBDispatchQueue::Kind::Concurrent);
    return queue;
}

ZEBDispatchQueue &ZEBLibrary::sequentialBackgroundQueue()
{
    static ZEBDispatchQueue queue(queueLabel(".SequentialQueue"), ZEBDispatchQueue::Kind::Serial);
    return queue;
}

QObject *ZEBLibrary::hostApplication()
{
    OnceValues &values = once();
    std::lock_guard lock(values.mutex);
    return values.hostSet ? values.host.data() : QCoreApplication::instance();
}

void ZEBLibrary::setHostApplication(QObject *host)
{
    OnceValues &values = once();
    std::lock_guard lock(values.mutex);
    // The host is watched, not owned. Passing nullptr brings back the QCoreApplication default.
    values.host = host;
    values.hostSet = host != nullptr;
}

// Clears the cached pointers and the URL, but deletes no ZEBDefaults object and leaves the host
// and the queues as they are.
void ZEBLibrary::resetForTesting()
{
    OnceValues &values = once();
    std::lock_guard lock(values.mutex);
    values.appDefaults = nullptr;
    values.groupAppDefaults = nullptr;
    values.appGroupURL.reset();
}
