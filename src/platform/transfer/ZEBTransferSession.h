#pragma once

#include "platform/error/ZEBError.h"
#include "platform/transfer/ZEBTransferTask.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ZEBCookieStorage;

// What the owner of a session hears, always on the main thread. For one task:
// any number of didWriteData, then, when the file is complete,
// didFinishDownloadingToFile (the file is removed right after it returns, so
// move it away inside, or take it with takeFinishedFile()), then exactly one
// didComplete.
class ZEBTransferSessionDelegate
{
public:
    virtual ~ZEBTransferSessionDelegate() = default;
    virtual void didWriteData(const std::shared_ptr<ZEBTransferTask> &task, qint64 bytesWritten,
                              qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
    {
        (void)task, (void)bytesWritten, (void)totalBytesWritten, (void)totalBytesExpectedToWrite;
    }
    virtual void didFinishDownloadingToFile(const std::shared_ptr<ZEBTransferTask> &task, const QString &path)
    {
        (void)task, (void)path;
    }
    // A null error for success. Errors carry a ZEBURLError code; a
    // resumable interruption carries resume data under ZEBURLError::resumeDataKey.
    virtual void didComplete(const std::shared_ptr<ZEBTransferTask> &task, const ZEBError &error)
    {
        (void)task, (void)error;
    }
};

// Download transfers over libcurl's multi interface on a transfer thread of
// its own. Bodies go to partial files in a private folder; reports hop to the
// main thread. Redirects are followed (http and https only). Cookies come from
// the cookie storage through libcurl's cookie engine, so each goes only to the
// hosts it belongs to even across redirects, and cookies the servers set are
// stored back. An HTTP answer of 400 or more ends the transfer with
// BadServerResponse instead of saving the error page as the file.
class ZEBTransferSession : public QObject
{
    Q_OBJECT
public:
    struct Configuration {
        ZEBCookieStorage *cookieStorage = nullptr; // nullptr: no cookies
        QString partialFolder;                     // empty: the user's cache folder
        QByteArray userAgent;                      // empty: "Corvane/<version>"
        QString certificateAuthorities;            // PEM file trusted instead of the system's; empty: the system's
        double progressInterval = 0.1;             // seconds between progress reports
        long connectTimeoutSeconds = 60;
        long stallTimeoutSeconds = 60;             // no byte for this long → TimedOut
    };

    explicit ZEBTransferSession(Configuration configuration, QObject *parent = nullptr);
    ~ZEBTransferSession() override;

    void setDelegate(ZEBTransferSessionDelegate *delegate) { m_delegate = delegate; }
    ZEBTransferSessionDelegate *delegate() const { return m_delegate; }
    QString partialFolder() const;

    std::shared_ptr<ZEBTransferTask> downloadTaskWithURL(const QUrl &url);
    // nullptr when the data is not resume data of ours or its partial file is gone.
    std::shared_ptr<ZEBTransferTask> downloadTaskWithResumeData(const QByteArray &resumeData);

    // The tasks that have not completed yet; delivered in a later main-loop turn.
    void getTasks(std::function<void(const QList<std::shared_ptr<ZEBTransferTask>> &)> completion);
    QList<std::shared_ptr<ZEBTransferTask>> tasks() const;

    // Removes the partial files no task of this session uses and no resume
    // data in `resumeData` names (left behind by downloads deleted or retried
    // from scratch). Call it before the first task starts.
    void removeUnusedPartialFiles(const QList<QByteArray> &resumeData);
    // Removes the partial file that resume data of this session names, for
    // resume data its owner throws away; a task made from it and not yet
    // started keeps it.
    void discardResumeData(const QByteArray &resumeData);

    // The default folder of partial files ($XDG_CACHE_HOME/Corvane/Transfers, 0700).
    static QString defaultPartialFolder();
    // Removes every partial file a session made in the folder (files named as
    // a session names them, never links or anything else in it), for a reset
    // that leaves no transfer to resume.
    static void removeAllPartialFiles(const QString &folder = defaultPartialFolder());

private:
    friend class ZEBTransferTask;
    struct Worker;
    struct Event;
    void start(ZEBTransferTask *task);
    void cancel(ZEBTransferTask *task, bool started, bool produceResumeData, std::function<void(const QByteArray &)> handler);
    void deliver(const Event &event);
    std::shared_ptr<ZEBTransferTask> taskWithIdentifier(quint64 identifier) const;

    Configuration m_configuration;
    ZEBTransferSessionDelegate *m_delegate = nullptr;
    QList<std::shared_ptr<ZEBTransferTask>> m_tasks;
    QHash<quint64, std::function<void(const QByteArray &)>> m_resumeHandlers;
    QHash<quint64, QByteArray> m_pendingResumeData; // tasks made from resume data, until resume()
    quint64 m_nextIdentifier = 1;
    std::unique_ptr<Worker> m_worker;
};
