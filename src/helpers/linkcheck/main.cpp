#include "downloads/linkcheck/ZEBLinkCheckPageProtocol.h"
#include "helpers/linkcheck/ZEBLinkCheckPage.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/ipc/ZEBIPCFraming.h"
#include "platform/program/ZEBProgram.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

// Check requests carry the user's cookies, which may be many; nothing else
// comes close.
constexpr quint32 kMaxRequestFrameBytes = ZEBIPCFraming::kMaxFrameBytes;

// Loads pages for the app's link check. Requests come on standard input,
// answers go out on the channel that was standard output; the program ends
// when its input closes (the app is gone) or after a quiet spell without a
// check, which takes its web-engine processes with it. The app starts it
// again on the next check.
class PageCheckProgram : public QObject
{
public:
    PageCheckProgram(int answerChannel, double quietSeconds)
        : m_answerChannel(answerChannel), m_quietSeconds(quietSeconds), m_reader(kMaxRequestFrameBytes),
          m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, &PageCheckProgram::readRequests);
        armQuietSpell();
    }

    ~PageCheckProgram() override
    {
        // Pages and their profiles go before the web engine does.
        for (auto &[id, page] : m_pages)
            delete page;
    }

private:
    void readRequests()
    {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count > 0) {
                m_reader.append(QByteArray(buffer, qsizetype(count)));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // The app is gone: nobody waits for an answer any more.
            end();
            return;
        }
        while (const std::optional<QCborValue> message = m_reader.next())
            handle(*message);
        if (m_reader.hasFailed()) {
            std::fprintf(stderr, "link check: the request stream broke its frame format\n");
            end(1);
        }
    }

    void handle(const QCborValue &message)
    {
        using Kind = ZEBLinkCheckPageProtocol::Incoming::Kind;
        const ZEBLinkCheckPageProtocol::Incoming incoming = ZEBLinkCheckPageProtocol::decodeIncoming(message);
        if (incoming.kind == Kind::Cancel) {
            const auto it = m_pages.find(incoming.id);
            if (it != m_pages.end()) {
                it->second->cancel();
            } else {
                // Answered anyway, so the app hears that this program still listens.
                ZEBLinkCheckPageProtocol::Answer answer;
                answer.id = incoming.id;
                answer.forURL = m_askedURLs.value(incoming.id);
                answer.verdict = ZEBLinkCheckPageProtocol::Verdict::Cancelled;
                if (answer.forURL.isValid())
                    send(answer);
            }
            return;
        }
        if (incoming.kind != Kind::Check || m_pages.count(incoming.request.id))
            return;
        if (!incoming.ok) {
            std::fprintf(stderr, "link check: a check request could not be read\n");
            return;
        }
        const quint64 id = incoming.request.id;
        m_quietToken.cancel();
        rememberAsked(id, incoming.request.url);
        auto *page = new ZEBLinkCheckPage(incoming.request, [this](const ZEBLinkCheckPageProtocol::Answer &answer) {
            send(answer);
        });
        m_pages[id] = page;
        connect(page, &ZEBLinkCheckPage::ended, this, [this, id] {
            const auto it = m_pages.find(id);
            if (it == m_pages.end())
                return;
            it->second->deleteLater();
            m_pages.erase(it);
            if (m_pages.empty())
                armQuietSpell();
        });
        page->start();
    }

    // The links of recent checks, to answer a late cancel about them.
    void rememberAsked(quint64 id, const QUrl &url)
    {
        m_askedURLs.insert(id, url);
        while (m_askedURLs.size() > 256)
            m_askedURLs.erase(m_askedURLs.begin());
    }

    void send(const ZEBLinkCheckPageProtocol::Answer &answer)
    {
        // Whatever a page says goes out in a form the app takes: an answer it
        // refused would end the check as "could not check".
        const QByteArray frame = ZEBIPCFraming::frame(
            ZEBLinkCheckPageProtocol::encodeAnswer(ZEBLinkCheckPageProtocol::sendableAnswer(answer)));
        qsizetype written = 0;
        while (written < frame.size()) {
            const ssize_t count = ::write(m_answerChannel, frame.constData() + written, size_t(frame.size() - written));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                end();
                return;
            }
            written += count;
        }
    }

    void armQuietSpell()
    {
        m_quietToken.cancel();
        m_quietToken = ZEBDispatch::after(m_quietSeconds, this, [this] {
            if (m_pages.empty())
                end();
        });
    }

    // Ending by itself is status 0, which tells the app that whatever it
    // sent meanwhile was never taken on.
    void end(int status = 0)
    {
        m_input.setEnabled(false);
        QCoreApplication::exit(status);
    }

    int m_answerChannel;
    double m_quietSeconds;
    ZEBIPCFraming::Reader m_reader;
    QSocketNotifier m_input;
    std::map<quint64, ZEBLinkCheckPage *> m_pages;
    QMap<quint64, QUrl> m_askedURLs;
    ZEBDispatchToken m_quietToken;
};

double quietSecondsFromArguments(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--quiet-seconds"));
    bool ok = false;
    const double seconds = at >= 0 ? arguments.value(at + 1).toDouble(&ok) : 0;
    return ok && seconds > 0 ? seconds : 60.0;
}

} // namespace

int main(int argc, char **argv)
{
    ZEBProgram::ignoreFileSizeLimitSignal();
    // The answers get a channel of their own: whatever the web engine or a
    // library prints goes to standard error instead of into a frame.
    const int answerChannel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answerChannel < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;
    ::signal(SIGPIPE, SIG_IGN);
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    ::fcntl(STDIN_FILENO, F_SETFD, FD_CLOEXEC);

    ZEBProgram::silenceChatter();
    // The pages are never shown: no display and no graphics processor is
    // needed or used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QByteArray chromiumFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!chromiumFlags.contains("--disable-gpu"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (chromiumFlags + " --disable-gpu").trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    int status = 0;
    {
        PageCheckProgram program(answerChannel, quietSecondsFromArguments(app.arguments()));
        status = app.exec();
    }
    // Pages dropped during the last turns go before the application does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
