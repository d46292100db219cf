#pragma once

#include "platform/error/ZEBError.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ZEBTransferSession;

// One download transfer of a ZEBTransferSession, living on the main thread.
// Made suspended; resume() starts it. Its reports reach the session's delegate.
class ZEBTransferTask : public QObject
{
    Q_OBJECT
public:
    enum class State { Suspended, Running, Canceling, Completed };
    enum class Priority { Low, Default, High };

    quint64 taskIdentifier() const { return m_identifier; }
    // Free text the owner uses to find its transfer again.
    QString taskDescription() const { return m_description; }
    void setTaskDescription(const QString &description) { m_description = description; }
    Priority priority() const { return m_priority; }
    // Recorded only: libcurl has no priority between transfers.
    void setPriority(Priority priority) { m_priority = priority; }

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }

    QUrl originalURL() const { return m_originalURL; }
    // The link being loaded now, after redirects.
    QUrl currentURL() const { return m_currentURL; }

    // Of the last (final) response: status, MIME type, and the name its
    // Content-Disposition suggests (empty when it has none).
    int statusCode() const { return m_statusCode; }
    QString mimeType() const { return m_mimeType; }
    QString suggestedFilename() const { return m_suggestedFilename; }
    // The final response's header fields, names in lower case (Set-Cookie
    // left out); a field sent twice keeps its last value.
    QMap<QByteArray, QByteArray> responseHeaders() const { return m_responseHeaders; }

    // Bytes of the file so far (a resumed transfer counts the bytes it kept)
    // and the expected total, -1 when unknown.
    qint64 countOfBytesReceived() const { return m_received; }
    qint64 countOfBytesExpectedToReceive() const { return m_expected; }
    // Resume data that takes this transfer up again from whatever bytes its
    // partial file holds then, should the process end without a cancel (a
    // crash, a kill); empty while the answer has no strong validator.
    QByteArray checkpointResumeData() const { return m_checkpoint; }

    ZEBError error() const { return m_error; }

    void resume();
    // Ends the transfer and drops what it loaded; completes with -999.
    void cancel();
    // Ends the transfer keeping what it loaded when it can be resumed; the
    // handler gets the resume data (empty when the transfer cannot go on
    // later), on the main thread, before the completion with -999.
    void cancelByProducingResumeData(std::function<void(const QByteArray &resumeData)> handler);
    // Said inside didFinishDownloadingToFile: the delegate keeps the finished
    // file and moves it away later, so the session leaves it where it is.
    void takeFinishedFile() { m_finishedFileTaken = true; }

private:
    friend class ZEBTransferSession;
    explicit ZEBTransferTask(ZEBTransferSession *session, quint64 identifier);

    ZEBTransferSession *m_session;
    quint64 m_identifier;
    QString m_description;
    Priority m_priority = Priority::Default;
    State m_state = State::Suspended;
    QUrl m_originalURL;
    QUrl m_currentURL;
    int m_statusCode = 0;
    QString m_mimeType;
    QString m_suggestedFilename;
    QMap<QByteArray, QByteArray> m_responseHeaders;
    qint64 m_received = 0;
    qint64 m_expected = -1;
    QByteArray m_checkpoint;
    ZEBError m_error;
    bool m_finishedFileTaken = false;
};
