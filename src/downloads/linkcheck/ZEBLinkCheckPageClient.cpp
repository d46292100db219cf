#include "downloads/linkcheck/ZEBLinkCheckPageClient.h"

#include "downloads/linkcheck/ZEBLinkCheckRules.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/ipc/ZEBIPCFraming.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace {

QPointer<ZEBLinkCheckPageClient> g_shared;

} // namespace

ZEBLinkCheckPageClient &ZEBLinkCheckPageClient::shared()
{
    if (!g_shared)
        g_shared = new ZEBLinkCheckPageClient(QCoreApplication::instance());
    return *g_shared;
}

ZEBLinkCheckPageClient *ZEBLinkCheckPageClient::sharedIfMade()
{
    return g_shared.data();
}

QStringList ZEBLinkCheckPageClient::defaultHelperCommand()
{
    // From Contents/MacOS (the app) as from Contents/PlugIns (the share tool).
    return {QDir::cleanPath(QCoreApplication::applicationDirPath()
                            + QStringLiteral("/../MacOS/CorvaneLinkCheck.app/Contents/MacOS/CorvaneLinkCheck"))};
}

ZEBLinkCheckPageClient::ZEBLinkCheckPageClient(QObject *parent) : QObject(parent), m_command(defaultHelperCommand()) {}

ZEBLinkCheckPageClient::~ZEBLinkCheckPageClient()
{
    m_pending.clear();
    killProcess();
}

qint64 ZEBLinkCheckPageClient::processId() const
{
    return m_process ? m_process->processId() : 0;
}

quint64 ZEBLinkCheckPageClient::check(const QUrl &url, const QList<QUrl> &pageURLs, Handler handler)
{
    const quint64 id = m_nextId++;
    Pending &pending = m_pending[id];
    pending.url = url;
    pending.pageURLs = pageURLs;
    pending.handler = std::move(handler);
    if (!ensureProcess() || !send(id, pending))
        answerLater(id);
    return id;
}

// Answered "unreachable" in a later turn, like every other answer.
void ZEBLinkCheckPageClient::answerLater(quint64 id)
{
    ZEBDispatch::main(this, [this, id] {
        const auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;
        Answer answer;
        answer.id = id;
        answer.forURL = it->second.url;
        Handler handler = std::move(it->second.handler);
        m_pending.erase(it);
        if (handler)
            handler(answer);
    });
}

void ZEBLinkCheckPageClient::cancel(quint64 id)
{
    if (m_pending.erase(id) == 0 || !m_process)
        return;
    m_process->write(ZEBIPCFraming::frame(ZEBLinkCheckPageProtocol::encodeCancel(id)));
    // A program that says nothing at all any more is stuck: the checks still
    // with it would otherwise each wait for their own time-out.
    const quint64 framesBefore = m_framesReceived;
    QPointer<QProcess> process = m_process;
    ZEBDispatch::after(kCancelAnswerSeconds, this, [this, framesBefore, process] {
        if (process && process == m_process && m_framesReceived == framesBefore) {
            qWarning("link check: the page-check program does not answer; it is ended");
            killProcess();
            processGone(false);
        }
    });
}

bool ZEBLinkCheckPageClient::ensureProcess()
{
    if (m_process)
        return true;
    if (m_command.isEmpty())
        return false;
    auto *process = new QProcess(this);
    process->setProgram(m_command.first());
    QStringList arguments = m_command.mid(1);
    arguments << QStringLiteral("--quiet-seconds") << QString::number(m_quietSpellSeconds);
    process->setArguments(arguments);
    process->setReadChannel(QProcess::StandardOutput);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A group of its own, so that it goes with every web-engine process it
    // started when it has to be ended.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    // Started without waiting for it: a busy computer may take seconds to
    // start a program, and the app's window goes on meanwhile. What is sent
    // before it runs waits in the pipe.
    m_process = process;
    m_reader = std::make_unique<ZEBIPCFraming::Reader>(ZEBLinkCheckPageProtocol::kMaxAnswerFrameBytes);
    connect(process, &QProcess::readyReadStandardOutput, this, &ZEBLinkCheckPageClient::readAnswers);
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        if (process != m_process)
            return;
        readAnswers();
        if (process != m_process)
            return;
        processGone(status == QProcess::NormalExit && exitCode == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process != m_process || error != QProcess::FailedToStart)
            return;
        qWarning("link check: the page-check program did not start: %s", qPrintable(process->errorString()));
        // No group of its own to end; and the report may come from inside
        // start(), while a check is still being asked for.
        m_processId = 0;
        QPointer<QProcess> failed(process);
        ZEBDispatch::main(this, [this, failed] {
            if (failed && failed == m_process)
                processGone(false);
        });
    });
    process->start(QIODevice::ReadWrite);
    if (process == m_process && process->state() != QProcess::NotRunning)
        m_processId = process->processId();
    return m_process != nullptr;
}

bool ZEBLinkCheckPageClient::send(quint64 id, const Pending &pending)
{
    ZEBLinkCheckPageProtocol::Request request;
    request.id = id;
    request.url = pending.url;
    request.userAgent = ZEBLinkCheckRules::userAgent();
    request.accept = ZEBLinkCheckRules::navigationAccept();
    request.cookies = ZEBLinkCheckPageProtocol::sendableCookies(ZEBCookieStorage::shared().cookies());
    request.pageURLs = pending.pageURLs;
    const QCborValue message = ZEBLinkCheckPageProtocol::encodeRequest(request);
    // What the program would refuse is not sent: it would never answer it.
    if (!ZEBLinkCheckPageProtocol::decodeIncoming(message).ok)
        return false;
    m_process->write(ZEBIPCFraming::frame(message));
    return true;
}

void ZEBLinkCheckPageClient::readAnswers()
{
    if (!m_process)
        return;
    m_reader->append(m_process->readAllStandardOutput());
    while (m_process) {
        const std::optional<QCborValue> message = m_reader->next();
        if (!message)
            break;
        ++m_framesReceived;
        const std::optional<Answer> answer = ZEBLinkCheckPageProtocol::decodeAnswer(*message);
        if (!answer) {
            // An answer the app cannot take (a website chose what it says)
            // ends its own check; the program and the other checks go on.
            if (const auto target = ZEBLinkCheckPageProtocol::answerTarget(*message)) {
                qWarning("link check: an answer of the page-check program could not be taken; its check ends");
                endUnchecked(target->id, target->forURL);
                continue;
            }
            qWarning("link check: the page-check program sent something that is not an answer; it is ended");
            killProcess();
            processGone(false);
            return;
        }
        handleAnswer(*answer);
    }
    if (m_process && m_reader->hasFailed()) {
        qWarning("link check: the page-check program broke the frame format; it is ended");
        killProcess();
        processGone(false);
    }
}

void ZEBLinkCheckPageClient::endUnchecked(quint64 id, const QUrl &forURL)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    if (forURL != it->second.url) {
        qWarning("link check: the page-check program answered about a link it was not asked about; it is ended");
        killProcess();
        processGone(false);
        return;
    }
    Handler handler = std::move(it->second.handler);
    // The page may still be loading there.
    cancel(id);
    Answer answer;
    answer.id = id;
    answer.forURL = forURL;
    answer.verdict = ZEBLinkCheckPageProtocol::Verdict::Unreachable;
    if (handler)
        handler(answer);
}

void ZEBLinkCheckPageClient::handleAnswer(const Answer &answer)
{
    const auto it = m_pending.find(answer.id);
    // The answer to a check given up meanwhile.
    if (it == m_pending.end())
        return;
    if (answer.forURL != it->second.url) {
        qWarning("link check: the page-check program answered about a link it was not asked about; it is ended");
        killProcess();
        processGone(false);
        return;
    }
    if (!ZEBLinkCheckPageProtocol::isFinal(answer.verdict)) {
        if (it->second.handler)
            it->second.handler(answer);
        return;
    }
    Handler handler = std::move(it->second.handler);
    m_pending.erase(it);
    if (handler)
        handler(answer);
}

void ZEBLinkCheckPageClient::processGone(bool quietExit)
{
    QProcess *process = std::exchange(m_process, nullptr);
    const qint64 pid = std::exchange(m_processId, 0);
    m_reader.reset();
    if (process) {
        process->disconnect(this);
        process->deleteLater();
    }
    // Web-engine processes of a program that crashed or was killed would
    // otherwise linger until they notice; a group outlives its leader only
    // while it has members, so its number is still theirs.
    if (!quietExit && pid > 0)
        ::kill(-pid_t(pid), SIGKILL);

    std::map<quint64, Pending> failed;
    failed.swap(m_pending);
    // The program ends by itself only without a check, so what is pending
    // went out while it was ending and never reached it: it goes to the next
    // program, once.
    if (quietExit) {
        for (auto it = failed.begin(); it != failed.end();) {
            if (it->second.resent || !ensureProcess()) {
                ++it;
                continue;
            }
            it->second.resent = true;
            if (!send(it->first, it->second)) {
                ++it;
                continue;
            }
            m_pending.insert(failed.extract(it++));
        }
    }
    for (auto &[id, pending] : failed) {
        Answer answer;
        answer.id = id;
        answer.forURL = pending.url;
        answer.verdict = ZEBLinkCheckPageProtocol::Verdict::Unreachable;
        if (pending.handler)
            pending.handler(answer);
    }
    emit processEnded();
}

void ZEBLinkCheckPageClient::killProcess()
{
    if (!m_process)
        return;
    // Its end is handled by the caller, not by the finished report.
    m_process->disconnect(this);
    if (m_processId > 0)
        ::kill(-pid_t(m_processId), SIGKILL);
    m_process->kill();
    m_process->waitForFinished(5000);
}
