/*
 * Answers clients' requests about Shortcuts and runs Shortcuts one at a time. handle() passes
 * other requests straight to serve(), but puts runs in m_queue, from which pump() takes the next
 * one only while m_busy is clear. The callback given to serve() ends a run's turn, so each path of
 * a run must reach it exactly once, or the queue stops. m_runningPeer and m_endRun describe the
 * run in progress and let peerGone() end it when its client goes. The idle timer asks for an exit
 * once there are no clients, no waiting runs and no run in progress.
 */
#include "extensions/shortcuts-service/ZEBShortcutsService.h"

#include "platform/bookmark/ZEBBookmark.h"
#include "platform/shortcuts/ZEBShortcutObject.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QCborArray>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>

#include <csignal>
#include <memory>

#include <unistd.h>

namespace P = ZEBShortcutsServiceProtocol;

namespace {

Q_LOGGING_CATEGORY(lcService, "corvane.shortcuts.service")

const QCborValue kAbsent(QCborSimpleType::Undefined);

// A value of the wrong CBOR type counts as absent.
QString stringArgument(const QCborArray &args, qsizetype index)
{
    const QCborValue value = args.at(index);
    return value.isString() ? value.toString() : QString();
}

bool boolArgument(const QCborArray &args, qsizetype index)
{
    const QCborValue value = args.at(index);
    return value.isBool() && value.toBool();
}

// Flags beyond the end of the array, and flags that are not booleans, are NO.
bool flagAt(const QCborValue &flags, qsizetype index)
{
    const QCborValue value = flags.isArray() ? flags.toArray().at(index) : QCborValue();
    return value.isBool() && value.toBool();
}

} // namespace

ZEBShortcutsService::ZEBShortcutsService(ZEBShortcutsBackend backend, ZEBShortcutIconCache cache, QObject *parent)
    : QObject(parent), m_backend(std::move(backend)), m_cache(std::move(cache))
{
    updateIdleTimer();
}

ZEBShortcutsService::~ZEBShortcutsService()
{
    m_idle.cancel();
}

void ZEBShortcutsService::handle(const ZEBIPCRequest &request)
{
    // These requests are answered at once, even during a run; they do not hold m_busy, so their
    // callback has nothing to do.
    if (request.operation != P::runShortcutWithName) {
        serve(request, [] {});
        return;
    }
    // The slot is a member function because Qt::UniqueConnection cannot recognise a repeated
    // lambda. A request without a peer is still queued, only without a watch.
    if (QObject *peer = request.peer.data()) {
        // One watch per connection, however many runs it asks for.
        connect(peer, &QObject::destroyed, this, &ZEBShortcutsService::peerGone, Qt::UniqueConnection);
    }
    m_queue.push_back({request, request.peer.data()});
    updateIdleTimer();
    pump();
}

// The peer is already being destroyed when this is called, so its pointer may be compared but not
// used.
void ZEBShortcutsService::peerGone(QObject *peer)
{
    const auto before = m_queue.size();
    // Dropped runs get no reply, as their client is gone.
    std::erase_if(m_queue, [peer](const QueuedRun &run) { return run.peer == peer; });
    if (m_queue.size() != before)
        qCInfo(lcService) << "dropped" << before - m_queue.size() << "waiting runs of a client that has gone";
    // This only kills the processes. m_busy stays set until the process reports its end, so the
    // next run cannot start beside one that is still ending.
    if (m_busy && m_runningPeer == peer && m_endRun) {
        qCInfo(lcService) << "the client of the running Shortcut has gone; ending the run";
        m_endRun();
    }
    updateIdleTimer();
}

void ZEBShortcutsService::setClientCount(int count)
{
    m_clients = count;
    updateIdleTimer();
}

void ZEBShortcutsService::updateIdleTimer()
{
    // Each call drops the old timer first, so the waiting time counts from the latest change.
    m_idle.cancel();
    m_idle = {};
    if (m_clients > 0 || m_busy || !m_queue.empty())
        return;
    m_idle = ZEBDispatch::after(idleExitSeconds, this, [this] {
        qCInfo(lcService) << "no clients for" << idleExitSeconds << "s, ending";
        emit exitRequested(0);
    });
}

void ZEBShortcutsService::pump()
{
    if (m_busy || m_queue.empty())
        return;
    // Set before serve(), which may call back before it returns, for example when the program is
    // not found. The idle timer is already off, since the queue was not empty.
    m_busy = true;
    // A copy is needed: pop_front() destroys the queued entry while the request is still in use.
    const QueuedRun run = m_queue.front();
    m_queue.pop_front();
    const ZEBIPCRequest &request = run.request;
    m_runningPeer = run.peer;
    serve(request, [this] {
        // The run's state is cleared before updateIdleTimer(), which would otherwise see m_busy
        // and not start the timer.
        m_busy = false;
        m_runningPeer = nullptr;
        m_endRun = {};
        updateIdleTimer();
        // The next request waits for a later turn, so a long queue never grows the stack.
        ZEBDispatch::main(this, [this] { pump(); });
    });
}

void ZEBShortcutsService::serve(const ZEBIPCRequest &request, Done done)
{
    const QCborArray &args = request.arguments;
    // The request is captured by value, because a run is answered long after serve() has returned
    // and the caller's request is gone.
    auto reply = [request](const QCborArray &values) {
        if (request.reply)
            request.reply(values);
    };
    const QString &op = request.operation;
    if (op == P::shortcutsWithIcons) {
        reply(QCborArray{listShortcuts(boolArgument(args, 0), boolArgument(args, 1))});
    } else if (op == P::updateShortcutsWithNames) {
        reply(updateShortcuts(args.at(0), args.at(1), args.at(2)));
    } else if (op == P::runShortcutWithName) {
        runShortcut(request, [reply, done](bool succeeded) {
            reply(QCborArray{succeeded});
            done();
        });
        // The completion calls done() when the run ends; going on to the done() below would free
        // the queue while the process still runs.
        return;
    } else if (op == P::shortcutExistsWithName) {
        reply(QCborArray{m_backend.exists(stringArgument(args, 0))});
    } else if (op == P::singleIconOfShortcutWithName) {
        // Passing false skips the cached file, so the icon is drawn again and the cache is
        // refreshed.
        reply(QCborArray{iconBookmark(stringArgument(args, 0), false)});
    } else if (op == P::terminateWithNoReply) {
        emit exitRequested(0);
    } else {
        qCWarning(lcService) << "unknown request" << op;
        reply(QCborArray{});
    }
    done();
}

QCborArray ZEBShortcutsService::listShortcuts(bool icons, bool acceptsInput) const
{
    QCborArray shortcuts;
    for (const QString &name : m_backend.allShortcutNames()) {
        ZEBShortcutObject object(name);
        if (acceptsInput)
            object.setAcceptsInput(m_backend.acceptsInput(name).value_or(false));
        // The bookmark is not used: the call makes sure that a fresh icon is cached for a later
        // request.
        if (icons)
            iconBookmark(name, true);
        shortcuts.append(object.encodedObject());
    }
    return shortcuts;
}

QCborArray ZEBShortcutsService::updateShortcuts(const QCborValue &namesValue, const QCborValue &iconFlags,
                                                 const QCborValue &inputFlags) const
{
    const QCborArray names = namesValue.isArray() ? namesValue.toArray() : QCborArray();
    const bool hasIconFlags = iconFlags.isArray(), hasInputFlags = inputFlags.isArray();
    // Flag lists may be shorter than the names but not longer: for three names, one flag speaks
    // for the first name only, while four flags make both results absent.
    const bool tooManyFlags = (hasIconFlags && iconFlags.toArray().size() > names.size()) ||
                              (hasInputFlags && inputFlags.toArray().size() > names.size());
    if (names.isEmpty() || (!hasIconFlags && !hasInputFlags) || tooManyFlags)
        return QCborArray{kAbsent, kAbsent};

    QCborValue statuses = kAbsent;
    QCborValue icons = kAbsent;
    bool anyStatus = false, anyIcon = false;
    // A flag list without a single true leaves its result absent instead of a list of nulls.
    for (qsizetype i = 0; i < names.size(); ++i) {
        anyStatus |= flagAt(inputFlags, i);
        anyIcon |= flagAt(iconFlags, i);
    }
    if (anyStatus) {
        QCborArray list;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString name = names.at(i).isString() ? names.at(i).toString() : QString();
            // Entries keep the position of their names: null means not asked, false also covers an
            // unknown Shortcut. Names A and B with flags false and true give null and B's answer.
            list.append(flagAt(inputFlags, i) ? QCborValue(m_backend.acceptsInput(name).value_or(false))
                                              : QCborValue(nullptr));
        }
        statuses = list;
    }
    if (anyIcon) {
        QCborArray list;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const QString name = names.at(i).isString() ? names.at(i).toString() : QString();
            const QCborValue bookmark = flagAt(iconFlags, i) ? iconBookmark(name, true) : kAbsent;
            list.append(bookmark.isByteArray() ? bookmark : QCborValue(nullptr));
        }
        icons = list;
    }
    return QCborArray{icons, statuses};
}

QCborValue ZEBShortcutsService::iconBookmark(const QString &name, bool considerCache) const
{
    if (name.isEmpty())
        return kAbsent;
    // A hit does not ask the backend, so a changed icon.png shows only after the cached file has
    // aged out or been replaced.
    if (considerCache) {
        const QByteArray cached = m_cache.freshBookmark(name);
        if (!cached.isEmpty())
            return cached;
    }
    const std::optional<QImage> image = m_backend.icon(name);
    // No value means there is no such Shortcut, and nothing is stored. A null image inside the
    // value goes on, and store() turns it into a transparent icon.
    if (!image)
        return kAbsent;
    const QByteArray bookmark = m_cache.store(name, *image);
    return bookmark.isEmpty() ? kAbsent : QCborValue(bookmark);
}

// Checks the program and the input, then starts the process and returns without waiting for it.
// The completion is called directly when a check fails, otherwise by finish() when the process
// ends or cannot start.
void ZEBShortcutsService::runShortcut(const ZEBIPCRequest &request, std::function<void(bool)> completion)
{
    const QString name = stringArgument(request.arguments, 0);
    const QString input = stringArgument(request.arguments, 1);
    const QCborValue file = request.arguments.at(2);
    const QString program = m_backend.executablePath(name);
    if (program.isEmpty()) {
        completion(false);
        return;
    }

    QStringList arguments;
    QByteArray standardInput;
    bool feedsInput = false;
    QString accessedFile;
    double limit = P::runLimitSeconds;
    // Only the app's own file argument makes a file input; text is text,
    // whatever it holds.
    if (!file.isUndefined() && !file.isNull()) {
        const ZEBBookmark::Resolved resolved =
            file.isByteArray() ? ZEBBookmark::resolve(file.toByteArray()) : ZEBBookmark::Resolved{};
        if (!resolved.isValid() || !QFileInfo::exists(resolved.path)) {
            qCWarning(lcService) << "run refused: the file input does not resolve";
            completion(false);
            return;
        }
        accessedFile = resolved.path;
        // A file input wins: text sent along with it is not passed on.
        arguments << QStringLiteral("--input-path") << resolved.path;
    } else if (input.isEmpty()) {
        limit = noInputRunLimitSeconds;
    } else if (m_backend.acceptsInput(name).value_or(false)) {
        // Text for a Shortcut that does not accept input is left out, but the Shortcut still runs,
        // under the normal limit.
        standardInput = input.toUtf8();
        feedsInput = true;
    }

    // Each run leads its own process group, so a time-out ends whatever it started.
    auto *process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(QFileInfo(program).absolutePath());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The null device gives an immediate end of input; with an open pipe, a program that reads its
    // input would wait until the time limit.
    if (!feedsInput)
        process->setStandardInputFile(QProcess::nullDevice());
    // This runs in the child between fork and exec, so only async-signal-safe calls belong here.
    // After setsid() the group's id equals the process id, which the kill below relies on.
    process->setChildProcessModifier([] { ::setsid(); });

    struct RunState {
        bool finished = false;
        bool timedOut = false;
        double began = 0;
        ZEBDispatchToken timer;
    };
    // Shared, because the callbacks use it after this method has returned.
    auto state = std::make_shared<RunState>();
    state->began = ZEBDispatch::monotonicSeconds();
    if (!accessedFile.isEmpty())
        ZEBBookmark::startAccessing(accessedFile);

    auto finish = [this, process, state, completion, accessedFile](bool succeeded) {
        // More than one signal can lead here; the first call counts, so the completion is not
        // called twice.
        if (state->finished)
            return;
        state->finished = true;
        state->timer.cancel();
        if (!accessedFile.isEmpty()) {
            const double held = ZEBDispatch::monotonicSeconds() - state->began;
            // Access lasts at least fileAccessSeconds from the start: after a 4 s run it is held
            // for the remainder, after a longer one it ends with no further delay.
            ZEBDispatch::after(std::max(0.0, fileAccessSeconds - held), this,
                               [accessedFile] { ZEBBookmark::stopAccessing(accessedFile); });
        }
        // deleteLater() is needed because this runs inside one of the process's own signals.
        process->deleteLater();
        completion(succeeded);
    };

    connect(process, &QProcess::finished, this, [process, state, finish](int exitCode, QProcess::ExitStatus status) {
        Q_UNUSED(process);
        finish(!state->timedOut && status == QProcess::NormalExit && exitCode == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [name, finish](QProcess::ProcessError error) {
        // finished() does not follow a failed start, so it is reported here. A crash does emit
        // finished() and is handled there.
        if (error == QProcess::FailedToStart) {
            qCWarning(lcService) << "Shortcut could not be started:" << name;
            finish(false);
        }
    });
    // Ends the run's whole process group; its finish reports the failure.
    auto end = [process, state] {
        // Set before the kill, so that the finished handler reports failure however the process
        // ends.
        state->timedOut = true;
        const qint64 pid = process->processId();
        // A process id of 0 means there is no process, and kill() with 0 would signal this
        // service's own group.
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        // Reaches the process itself even if it has not yet called setsid() and so has no group of
        // its own.
        process->kill();
    };
    state->timer = ZEBDispatch::after(limit, process, [end] {
        qCWarning(lcService) << "Shortcut run took too long; ending it";
        end();
    });
    QPointer<QProcess> running(process);
    m_endRun = [running, state, end] {
        if (running && !state->finished)
            end();
    };

    // Starting comes last: a failure reported during start() needs the handlers in place, and
    // m_endRun set afterwards would outlast the done() that clears it.
    process->start(QIODevice::ReadWrite);
    if (feedsInput && process->state() != QProcess::NotRunning) {
        process->write(standardInput);
        // The channel closes once the written text has gone out, and the program then sees the end
        // of its input.
        process->closeWriteChannel();
    }
}
