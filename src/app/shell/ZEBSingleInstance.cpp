#include "app/shell/ZEBSingleInstance.h"

#include "model/ZEBCorvaneCommons.h"

#include "platform/dispatch/ZEBDispatch.h"
#include "platform/ipc/ZEBIPCClient.h"
#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/ipc/ZEBIPCServer.h"

#include <QCborArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>

ZEBSingleInstance::ZEBSingleInstance(QString serviceName, QObject *parent)
    : QObject(parent), m_serviceName(std::move(serviceName))
{
}

ZEBSingleInstance::~ZEBSingleInstance()
{
    // The name goes before the lock: a later launch that finds the lock
    // free and stands would otherwise find this one still listening and
    // take itself for the second.
    delete m_server;
    m_server = nullptr;
    m_lock.reset();
}

void ZEBSingleInstance::refuseArgumentsWhile(std::function<bool()> ending)
{
    m_ending = std::move(ending);
}

namespace {
const QString kEnding = QStringLiteral("ending");
} // namespace

bool ZEBSingleInstance::elect(QString *error)
{
    const QString folder = ZEBIPCEndpoint::ensurePrivateFolder(error);
    if (folder.isEmpty())
        return false;
    m_lockPath = folder + QLatin1Char('/') + m_serviceName + QStringLiteral(".lock");
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock left by a process that died is taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError && error)
            *error = QStringLiteral("the lock file %1 cannot be written").arg(folder);
        m_lock.reset();
        return false;
    }
    m_server = new ZEBIPCServer(this);
    m_server->setHandler([this](const ZEBIPCRequest &request) {
        const bool takesArguments = request.operation == QLatin1String("openURLs")
            || request.operation == QLatin1String("reopen");
        if (takesArguments && m_ending && m_ending()) {
            request.reply({false, kEnding});
            return;
        }
        if (request.operation == QLatin1String("openURLs")) {
            QList<QUrl> urls;
            for (const QCborValue &value : request.arguments)
                if (value.isString())
                    urls << QUrl(value.toString());
            request.reply({true});
            emit openURLsRequested(urls);
        } else if (request.operation == QLatin1String("reopen")) {
            request.reply({true});
            emit reopenRequested();
        } else if (request.operation == QLatin1String("quit") && request.wantsReply) {
            // Asked on the next turn, outside the connection's own handling.
            // A program that gave up meanwhile is not asked for.
            const auto reply = request.reply;
            const QPointer<QObject> peer = request.peer;
            ZEBDispatch::main(this, [this, reply, peer] {
                if (peer)
                    emit quitRequested([reply](bool quitting) { reply({quitting}); }, peer);
            });
        } else {
            request.reply({false});
        }
    });
    if (!m_server->listen(m_serviceName, error)) {
        delete m_server;
        m_server = nullptr;
        m_lock->unlock();
        m_lock.reset();
        return false;
    }
    return true;
}

QList<QUrl> ZEBSingleInstance::urlsFromArguments(const QStringList &arguments, const QString &workingDirectory)
{
    QList<QUrl> urls;
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        // A link is read as every other entry reads one; what it does not
        // take still goes on as given, to be refused where it is opened.
        const QUrl link = ZEBCorvaneCommons::linkLineOfText(argument).link;
        if (!link.isEmpty()) {
            urls << link;
            continue;
        }
        const QUrl url(argument);
        if (url.isValid() && url.scheme().size() > 1) {
            urls << url;
            continue;
        }
        urls << QUrl::fromLocalFile(QFileInfo(QDir(workingDirectory), argument).absoluteFilePath());
    }
    return urls;
}

bool ZEBSingleInstance::firstHasEnded() const
{
    if (m_lockPath.isEmpty())
        return false;
    QLockFile probe(m_lockPath);
    probe.setStaleLockTime(0);
    if (!probe.tryLock(0))
        return false;
    probe.unlock();
    return true;
}

bool ZEBSingleInstance::forward(const QStringList &arguments, const QString &workingDirectory, bool *firstEnded)
{
    if (firstEnded)
        *firstEnded = false;
    const QList<QUrl> urls = urlsFromArguments(arguments, workingDirectory);
    QCborArray values;
    for (const QUrl &url : urls)
        values.append(url.toString(QUrl::FullyEncoded));
    // The first process may still be starting: it holds the lock before it
    // listens. Try again until the time is up.
    QElapsedTimer elapsed;
    elapsed.start();
    double limit = forwardTimeoutSeconds;
    const QString operation = urls.isEmpty() ? QStringLiteral("reopen") : QStringLiteral("openURLs");
    while (true) {
        const double left = limit - elapsed.elapsed() / 1000.0;
        if (left <= 0)
            break;
        ZEBIPCClient client(m_serviceName, {});
        QEventLoop loop;
        bool done = false;
        bool answered = false;
        bool ending = false;
        client.call(operation, values, std::min(left, forwardTimeoutSeconds), [&](const std::optional<QCborArray> &reply) {
            answered = reply.has_value() && !reply->isEmpty() && reply->at(0).toBool();
            ending = reply.has_value() && reply->size() > 1 && reply->at(1).toString() == kEnding;
            done = true;
            loop.quit();
        });
        if (!done)
            loop.exec();
        if (answered)
            return true;
        // An app that has begun to quit takes no more links: this launch
        // waits for it to end and opens them itself, or hands them over
        // after all when the quit is cancelled.
        if (ending)
            limit = std::max(limit, elapsed.elapsed() / 1000.0 + endingWaitSeconds);
        // A running app busy with its last seconds (a quit still trying to
        // write its settings) never answers; once it has gone, the link is
        // this launch's own to open.
        if (firstEnded && firstHasEnded()) {
            *firstEnded = true;
            return false;
        }
        QThread::msleep(100);
    }
    // It may have ended while the last call waited.
    if (firstEnded && firstHasEnded())
        *firstEnded = true;
    return false;
}
