#pragma once

#include "downloads/linkcheck/ZEBLinkCheckPageProtocol.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QProcess;

namespace ZEBIPCFraming {
class Reader;
}

// Loads pages for the link check in a program of its own, so that the web
// engine and its processes live only while checks come in: the program is
// started on the first check and ends by itself after a quiet spell, and the
// next check starts it again. Links and cookies travel over its standard
// input, never on its command line (which every user of the computer can
// read). The program's answers are outside input: each is checked against
// the check it claims to answer.
//
// Every check gets its reports on the main thread: any number of refresh
// reports, then exactly one final verdict; when the program crashes, is
// killed, hangs or talks nonsense, its pending checks end as "unreachable".
// An answer the app cannot take ends only the check it names, as
// "unreachable".
// Use from the main thread only.
class ZEBLinkCheckPageClient : public QObject
{
    Q_OBJECT
public:
    using Answer = ZEBLinkCheckPageProtocol::Answer;
    using Handler = std::function<void(const Answer &answer)>;

    // How long the program stays without a check before it ends.
    static constexpr double kDefaultQuietSpellSeconds = 60.0;
    // How long a program that was told to give up a check may stay silent
    // before it counts as hung.
    static constexpr double kCancelAnswerSeconds = 10.0;

    static ZEBLinkCheckPageClient &shared();
    // The shared client when it exists (it goes with the application).
    static ZEBLinkCheckPageClient *sharedIfMade();
    // The program inside the app's bundle, beside the app's executable.
    static QStringList defaultHelperCommand();

    explicit ZEBLinkCheckPageClient(QObject *parent = nullptr);
    ~ZEBLinkCheckPageClient() override;

    void setHelperCommand(const QStringList &argv) { m_command = argv; }
    void setQuietSpellSeconds(double seconds) { m_quietSpellSeconds = seconds; }

    // Loads url in a page of the program; pageURLs are where the app already
    // found a page, which the page may go to without asking again. Returns
    // the check's id.
    quint64 check(const QUrl &url, const QList<QUrl> &pageURLs, Handler handler);
    // The check's handler is dropped; the program is told to give it up.
    void cancel(quint64 id);

    // The running program's process id, 0 when none runs.
    qint64 processId() const;
    int pendingCheckCount() const { return int(m_pending.size()); }

signals:
    void processEnded();

private:
    struct Pending {
        QUrl url;
        QList<QUrl> pageURLs;
        Handler handler;
        bool resent = false;
    };

    bool ensureProcess();
    bool send(quint64 id, const Pending &pending);
    void answerLater(quint64 id);
    void readAnswers();
    void handleAnswer(const Answer &answer);
    void endUnchecked(quint64 id, const QUrl &forURL);
    void processGone(bool quietExit);
    void killProcess();

    QStringList m_command;
    double m_quietSpellSeconds = kDefaultQuietSpellSeconds;
    QProcess *m_process = nullptr;
    qint64 m_processId = 0;
    std::unique_ptr<ZEBIPCFraming::Reader> m_reader;
    std::map<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
    // Frames the program has sent, to tell a hung one from a busy one.
    quint64 m_framesReceived = 0;
};
