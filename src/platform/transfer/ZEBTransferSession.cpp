/*
 * Runs downloads through one libcurl multi handle on a worker thread and reports them to tasks and
 * a delegate on the main thread. Requests travel down as Commands in a queue guarded by a mutex;
 * results travel back as Events that deliver() applies to the task. For each transfer the worker
 * keeps a Job with an open partial file, which may pass through several requests: resumed,
 * restarted from zero, or continued range by range. A job ends in finish(), fail() or cancelJob(),
 * which destroy it, or when the session shuts down.
 */
#include "platform/transfer/ZEBTransferSession.h"

#include "CorvaneBuildConfig.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/transfer/ZEBContentDisposition.h"
#include "platform/transfer/ZEBCurlSupport.h"
#include "platform/transfer/ZEBTransferResumeData.h"
#include "platform/transfer/ZEBTransferWorkingFiles.h"
#include "platform/transfer/ZEBURLError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QSet>
#include <QStandardPaths>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Monotonic, so a change of the system clock cannot stall or flood the progress reports. Only
// differences between two values mean anything.
double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QDateTime parseHTTPDate(const QByteArray &value)
{
    // RFC 7231 IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); the obsolete
    // forms are not worth a validator. Read by hand, in UTC: a locale's
    // parser looks up the local time zone several times a call, and this is
    // read for every answer.
    const QByteArray text = value.trimmed();
    // Checks the fixed positions before any digit is read: the day stands at 5, the month at 8,
    // the year at 12, the time at 17, and " GMT" fills 25 to 28.
    if (text.size() != 29 || text.mid(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' '
        || text[19] != ':' || text[22] != ':' || text.mid(25) != " GMT")
        return {};
    static const QByteArrayList days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const QByteArrayList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Reads a fixed-width decimal field; a character that is not a digit gives -1.
    const auto number = [&text](int from, int length) {
        int n = 0;
        for (int i = from; i < from + length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            n = n * 10 + (text[i] - '0');
        }
        return n;
    };
    const qsizetype day = days.indexOf(text.left(3));
    const qsizetype month = months.indexOf(text.mid(8, 3));
    const QDate date(number(12, 4), int(month) + 1, number(5, 2));
    const QTime time(number(17, 2), number(20, 2), number(23, 2));
    // The weekday has to be a known name but is not compared with the date. An unknown month is
    // refused, and so is a second of 60, which QTime does not accept.
    if (day < 0 || month < 0 || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}


// A server that caps its range answers (a CDN handing out slices) is asked
// for the rest again and again; each answer must bring bytes, and there is an
// end to it.
constexpr int kMaxFollowUpRanges = 4096;

// "bytes first-last/total" (total may be "*", then -1). False for anything else.
bool parseContentRange(const QByteArray &value, qint64 *first, qint64 *last, qint64 *total)
{
    // "bytes 500-999/1200" gives 500, 999 and 1200. The outputs may already be partly set when the
    // result is false, so callers must not use them then.
    if (!value.startsWith("bytes "))
        return false;
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return false;
    auto number = [](const QByteArray &text, qint64 *out) {
        // Eighteen digits always fit in a qint64, so the conversion cannot overflow.
        if (text.isEmpty() || text.size() > 18)
            return false;
        for (const char c : text) {
            if (c < '0' || c > '9')
                return false;
        }
        *out = text.toLongLong();
        return true;
    };
    if (!number(spec.left(dash), first) || !number(spec.mid(dash + 1, slash - dash - 1), last) || *last < *first)
        return false;
    const QByteArray totalText = spec.mid(slash + 1);
    if (totalText == "*") {
        *total = -1;
        return true;
    }
    // Positions count from 0, so the last one must lie below the total: 0-99/100 passes, 0-100/100
    // does not.
    return number(totalText, total) && *last < *total;
}

} // namespace

// What the worker thread tells the main thread. It holds values rather than pointers into the Job,
// which may be gone when deliver() runs. Which fields are filled depends on kind.
struct ZEBTransferSession::Event {
    enum Kind { Response, Progress, Finished, Failed, Cancelled };
    Kind kind = Progress;
    quint64 id = 0;
    QUrl url;
    int status = 0;
    QString mimeType;
    QString suggestedFilename;
    QMap<QByteArray, QByteArray> headers;
    // Progress: the bytes added since the last report, while written is the whole count in the
    // partial file.
    qint64 delta = 0;
    qint64 written = 0;
    // The size of the whole entity, or -1 when unknown.
    qint64 expected = -1;
    QString path;
    ZEBError error;
    // Filled for Cancelled. A failure carries its resume data inside error, under resumeDataKey.
    QByteArray resumeData;
    QByteArray checkpoint; // Response: resume data from the bytes on disk, or empty
};

// The worker thread's side of the session. Jobs and their files belong to that thread alone;
// commands and quit are shared and need the mutex; the configuration is set before the thread
// starts and not changed afterwards.
struct ZEBTransferSession::Worker {
    struct Start {
        quint64 id = 0;
        QUrl url;
        std::optional<ZEBTransferResumeData> resume;
    };
    // StartJob reads start; CancelJob reads id and produceResumeData.
    struct Command {
        enum Kind { StartJob, CancelJob } kind = StartJob;
        Start start;
        quint64 id = 0;
        bool produceResumeData = false;
    };
    // One transfer from start to its final event. The file, validators and retry counters last
    // across requests, while addHandle() resets what describes a single response.
    struct Job {
        quint64 id = 0;
        CURL *easy = nullptr;
        curl_slist *requestHeaders = nullptr;
        QUrl originalURL;
        QUrl url;
        QString partialPath;
        bool partialFromResumeData = false;
        int fd = -1;
        qint64 offset = 0;   // bytes kept from before this request
        qint64 written = 0;  // bytes in the partial file
        qint64 expected = -1;
        QByteArray etag;
        QByteArray lastModified;
        bool rangeRequested = false;
        QByteArray sentValidator; // the If-Range value of the request being answered
        qint64 rangeEnd = -1;     // end (exclusive, in the entity) of the 206 being received
        // Counts reloads from zero, of which done() allows two, apart from followUps, which counts
        // requests for the rest of a file.
        int restarts = 0;
        int followUps = 0;
        // The response being received.
        int status = 0;
        QMap<QByteArray, QByteArray> headers;
        QByteArray currentHeader; // the field a folded line continues
        QList<QNetworkCookie> setCookies;
        // Set once a header block is neither interim nor a followed redirect. Until then onWrite()
        // discards body bytes.
        bool finalResponse = false;
        // Why a callback of ours stopped the transfer. libcurl itself reports just a write error
        // for that, so the reason has to be kept here for done().
        enum class Abort { None, HttpError, Restart, CompleteAlready, Overlong } abort = Abort::None;
        bool writeFailed = false;
        int writeErrno = 0; // why the file refused the bytes
        QString suggestedFilename;
        double lastProgress = 0;
        // The value of written at the last report; the next delta is counted from it.
        qint64 lastReported = 0;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        Worker *worker = nullptr;
    };

    ZEBTransferSession *session = nullptr;
    Configuration configuration;
    QString partialFolder;
    bool partialFolderMade = false; // worker thread only
    CURLM *multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::deque<Command> commands;
    bool quit = false;
    std::map<quint64, std::unique_ptr<Job>> jobs;

    void post(Event event)
    {
        ZEBTransferSession *target = session;
        // The main thread runs deliver(), so tasks and the delegate are not touched from this
        // thread.
        ZEBDispatch::main(target, [target, event = std::move(event)] { target->deliver(event); });
    }

    void enqueue(Command command)
    {
        {
            std::lock_guard lock(mutex);
            // The command is queued before the wake-up, so the worker finds it when its poll
            // returns instead of up to a second later.
            commands.push_back(std::move(command));
        }
        curl_multi_wakeup(multi);
    }

    void run();
    void startJob(const Start &start);
    bool openPartial(Job *job, const std::optional<ZEBTransferResumeData> &resume);
    void addHandle(Job *job);
    void cancelJob(quint64 id, bool produceResumeData);
    void done(Job *job, CURLcode result);
    void finish(Job *job);
    void fail(Job *job, int code, const QString &message, int httpStatus = 0);
    void writeFailure(Job *job);
    bool resumable(const Job *job) const;
    // What resuming the job needs, but how many of its bytes are good.
    ZEBTransferResumeData resumeRecord(const Job *job) const;
    QByteArray resumeData(const Job *job) const;
    void release(Job *job, bool keepPartial);
    void reportProgress(Job *job, bool force);
    bool endOfHeaders(Job *job);

    static size_t onHeader(char *buffer, size_t size, size_t count, void *userData);
    static size_t onWrite(char *buffer, size_t size, size_t count, void *userData);
};

// One round takes the queued commands, lets libcurl work, settles finished transfers, reports
// waiting progress and then sleeps until there is socket activity, a wake-up or the timeout.
// Callbacks run inside curl_multi_perform(), hence on this thread too.
void ZEBTransferSession::Worker::run()
{
    while (true) {
        std::deque<Command> pending;
        {
            std::lock_guard lock(mutex);
            // Checked before the queue is taken, so commands still waiting at shutdown are not
            // carried out.
            if (quit)
                break;
            // The swap empties the queue in one step, and the commands then run without the lock,
            // so enqueue() does not wait for file or network work.
            pending.swap(commands);
        }
        for (const Command &command : pending) {
            if (command.kind == Command::StartJob)
                startJob(command.start);
            else
                cancelJob(command.id, command.produceResumeData);
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Job *job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
            // Copied before done() removes the handle, because the message is no longer valid
            // after that.
            const CURLcode result = message->data.result;
            if (job)
                done(job, result);
        }
        // Bytes that arrived just before a stall still get reported once the interval is over.
        int timeoutMs = 1000;
        // A job with unreported bytes shortens the sleep to the progress interval: 0.25 s gives
        // 250 ms, and an interval of 0 gives 1 ms, not a poll that returns at once.
        for (auto &entry : jobs) {
            Job *job = entry.second.get();
            if (job->easy && job->written != job->lastReported) {
                reportProgress(job, false);
                timeoutMs = qMin(timeoutMs, qMax(1, int(configuration.progressInterval * 1000)));
            }
        }
        curl_multi_poll(multi, nullptr, 0, timeoutMs, nullptr);
    }
    // At shutdown no event is posted. A partial file taken over from resume data stays on disk;
    // one this session created is removed.
    for (auto &entry : jobs)
        release(entry.second.get(), entry.second->partialFromResumeData);
    jobs.clear();
}

// Leaves job->fd open, with offset and written set to the bytes that are kept and the file
// position right behind them. Resume data that names no usable regular file falls through to a new
// file. False means there is no file to write to.
bool ZEBTransferSession::Worker::openPartial(Job *job, const std::optional<ZEBTransferResumeData> &resume)
{
    // The private folder is made once, and again only when it went: a chmod
    // for every file would lock the folder against the files moving out of it.
    const auto makeFolder = [this] {
        QDir().mkpath(partialFolder);
        ::chmod(QFile::encodeName(partialFolder).constData(), 0700);
        partialFolderMade = true;
    };
    if (!partialFolderMade)
        makeFolder();
    if (resume) {
        job->partialPath = resume->partialPath;
        // Opened without O_CREAT, so a file that has vanished leads to a new one below. The type
        // is then checked on the descriptor, which cannot be swapped for another file in between.
        job->fd = ::open(QFile::encodeName(job->partialPath).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        const bool regular = job->fd >= 0 && ::fstat(job->fd, &st) == 0 && S_ISREG(st.st_mode);
        qint64 good = resume->bytes;
        // With 1000 bytes recorded, a file of 1500 is good for 1000, while one of 800 is not
        // usable and starts over. As a checkpoint, the file of 1500 counts in full, unless the
        // expected size is smaller, say 1200.
        bool usable = regular && st.st_size >= resume->bytes;
        if (resume->bytesOnDisk) {
            // A checkpoint counts what is on disk, as long as it is no more than the entity.
            good = regular ? qint64(st.st_size) : 0;
            usable = regular && (resume->expectedBytes < 0 || good <= resume->expectedBytes);
        }
        if (usable) {
            job->partialFromResumeData = true;
            job->offset = good;
            job->etag = resume->etag;
            job->lastModified = resume->lastModified;
            job->expected = resume->expectedBytes;
            job->suggestedFilename = resume->suggestedFilename;
        } else if (regular) {
            job->partialFromResumeData = true; // shorter than recorded: start over in it
            job->offset = 0;
        } else {
            if (job->fd >= 0)
                ::close(job->fd);
            job->fd = -1;
        }
        if (job->fd >= 0) {
            // Drops what lies beyond the good bytes and moves to the end, since onWrite() writes
            // at the descriptor's current position.
            if (::ftruncate(job->fd, job->offset) != 0 || ::lseek(job->fd, job->offset, SEEK_SET) < 0)
                return false;
            job->written = job->offset;
            return true;
        }
    }
    // O_EXCL refuses a name that is already taken, and the next round asks for another. ENOENT
    // means the folder has gone, so it is made again before the retry. After five failures the job
    // fails.
    for (int attempt = 0; attempt < 5 && job->fd < 0; ++attempt) {
        job->partialPath = partialFolder + QLatin1Char('/') + ZEBTransferWorkingFiles::newPartialFileName();
        job->fd = ::open(QFile::encodeName(job->partialPath).constData(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (job->fd < 0 && errno == ENOENT)
            makeFolder();
    }
    return job->fd >= 0;
}

void ZEBTransferSession::Worker::startJob(const Start &start)
{
    auto job = std::make_unique<Job>();
    job->id = start.id;
    job->worker = this;
    // With resume data both links come from the record, and start.url is not used.
    job->originalURL = start.resume ? start.resume->originalURL : start.url;
    job->url = start.resume ? start.resume->url : start.url;
    Job *raw = job.get();
    // The job enters the map before anything can fail, because fail() releases it and erases it by
    // its id.
    jobs[start.id] = std::move(job);
    if (!openPartial(raw, start.resume)) {
        // fail() destroys the job, so raw must not be used afterwards.
        fail(raw, ZEBURLError::CannotCreateFile, QStringLiteral("cannot create the partial file"));
        return;
    }
    addHandle(raw);
}

// Starts one request for the job, from offset on. Expects an open partial file and no easy handle
// left from an earlier request; done() comes back here for restarts and follow-up ranges.
void ZEBTransferSession::Worker::addHandle(Job *job)
{
    CURL *easy = curl_easy_init();
    job->easy = easy;
    job->status = 0;
    job->headers.clear();
    job->currentHeader.clear();
    job->setCookies.clear();
    job->finalResponse = false;
    job->abort = Job::Abort::None;
    job->writeFailed = false;
    job->writeErrno = 0;
    job->errorBuffer[0] = 0;
    // Bytes already in the file count as reported, so the deltas cover what this request brings. A
    // job resumed at 1000 that reaches 1400 reports 400.
    job->lastReported = job->written;
    job->lastProgress = steadySeconds();
    ZEBCurlSupport::setRequestBasics(easy, job->url);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job);
    const QByteArray agent = configuration.userAgent.isEmpty()
        ? QByteArray("Corvane/" CORVANE_VERSION_STRING) : configuration.userAgent;
    // libcurl copies string options, so these local byte arrays may go out of scope.
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, configuration.connectTimeoutSeconds);
    const QByteArray authorities = QFile::encodeName(configuration.certificateAuthorities);
    if (!authorities.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, authorities.constData());
    // Together with the next option: a transfer slower than 1 byte per second for the whole stall
    // timeout is given up.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, configuration.stallTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, job);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, job);
    ZEBCurlSupport::loadCookies(easy, configuration.cookieStorage);
    job->rangeRequested = false;
    job->sentValidator.clear();
    job->rangeEnd = -1;
    // libcurl does not copy a header list, so the job owns it for as long as the handle uses it.
    // The handle of the previous request is already gone here.
    curl_slist_free_all(job->requestHeaders);
    job->requestHeaders = nullptr;
    // Only a strong validator can vouch that appended bytes belong to the same entity.
    const QByteArray validator = !job->etag.isEmpty() ? job->etag : job->lastModified;
    // With 1000 bytes kept, this asks for "bytes=1000-". If-Range makes a server send the whole
    // entity with status 200 when the validator no longer matches, and endOfHeaders() then
    // replaces the file.
    if (job->offset > 0 && !validator.isEmpty()) {
        job->rangeRequested = true;
        job->sentValidator = validator;
        job->requestHeaders = curl_slist_append(job->requestHeaders,
                                                ("Range: bytes=" + QByteArray::number(job->offset) + '-').constData());
        job->requestHeaders = curl_slist_append(job->requestHeaders, ("If-Range: " + validator).constData());
    } else if (job->offset > 0) {
        // Kept bytes without a validator cannot be matched to the entity, so the file is emptied
        // and the whole of it requested.
        job->offset = 0;
        job->written = 0;
        if (::ftruncate(job->fd, 0) != 0 || ::lseek(job->fd, 0, SEEK_SET) < 0)
            writeFailure(job);
    }
    if (job->requestHeaders)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->requestHeaders);
    curl_multi_add_handle(multi, easy);
}

// Called by libcurl for one header line at a time, across all the answers of a redirect chain.
// Returning anything but the full length makes libcurl stop the transfer.
size_t ZEBTransferSession::Worker::onHeader(char *buffer, size_t size, size_t count, void *userData)
{
    Job *job = static_cast<Job *>(userData);
    const size_t length = size * count;
    const QByteArray line(buffer, qsizetype(length));
    // A new status line starts a new answer, so nothing from the previous block may remain.
    // "HTTP/2 200" gives 200; a line without a number gives 0.
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        job->status = parts.value(1).toInt();
        job->headers.clear();
        job->currentHeader.clear();
        job->setCookies.clear();
        return length;
    }
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return job->worker->endOfHeaders(job) ? length : 0;
    const qsizetype colon = trimmed.indexOf(':');
    // A line that starts with a space or tab is a fold of the field before it, even if its text
    // looks like Set-Cookie.
    if (colon > 0 && line.front() != ' ' && line.front() != '\t'
        && trimmed.left(colon).trimmed().toLower() == "set-cookie") {
        // Stored together at the end of the header block: one write however many there are.
        if (job->worker->configuration.cookieStorage)
            job->setCookies += QNetworkCookie::parseCookies(trimmed.mid(colon + 1).trimmed());
        // Without this, a folded line after Set-Cookie would be appended to the field that came
        // before it.
        job->currentHeader.clear();
        return length;
    }
    ZEBCurlSupport::addHeaderLine(job->headers, job->currentHeader, line);
    return length;
}

// Judges one complete header block. True lets libcurl go on; before returning false it records
// why, in abort or through writeFailure(), for done() to act on. An accepted answer leaves the
// file, offset and expected size ready for onWrite() and posts the Response event.
bool ZEBTransferSession::Worker::endOfHeaders(Job *job)
{
    char *effective = nullptr;
    curl_easy_getinfo(job->easy, CURLINFO_EFFECTIVE_URL, &effective);
    // Runs before the redirect check, so cookies set by a redirect are stored too, against the
    // link that set them.
    if (!job->setCookies.isEmpty()) {
        if (ZEBCookieStorage *storage = configuration.cookieStorage)
            storage->setCookiesFromURL(job->setCookies, QUrl(QString::fromUtf8(effective)));
        job->setCookies.clear();
    }
    if (job->status < 200)
        return true;
    // Keeps the link after redirects, which follow-up requests and resume data then use directly.
    if (effective)
        job->url = QUrl(QString::fromUtf8(effective));
    if (ZEBCurlSupport::isRedirectStatus(job->status) && !job->headers.value("location").isEmpty())
        return true; // libcurl follows it
    job->finalResponse = true;

    // The name comes from the final response; one that names nothing (a
    // resumed range) keeps the name the first answer gave.
    const QString named = ZEBContentDisposition::filename(job->headers.value("content-disposition"));
    if (!named.isEmpty())
        job->suggestedFilename = named;
    const QByteArray etagHeader = job->headers.value("etag");
    // A weak tag such as W/"abc" promises only equivalent content, not equal bytes, so it cannot
    // support joining ranges.
    const QByteArray etag = (!etagHeader.isEmpty() && !etagHeader.startsWith("W/")) ? etagHeader : QByteArray();
    // A Last-Modified date is a strong validator only when the response was
    // sent at least a minute later (RFC 7232 2.2.2).
    QByteArray lastModified;
    const QByteArray lastModifiedHeader = job->headers.value("last-modified");
    if (!lastModifiedHeader.isEmpty()) {
        const QDateTime modified = parseHTTPDate(lastModifiedHeader);
        const QDateTime sent = parseHTTPDate(job->headers.value("date"));
        // Modified at 08:49:37 and sent at 08:50:37 is exactly 60 seconds and counts; one second
        // less does not. A missing or unreadable date counts as no validator.
        if (modified.isValid() && sent.isValid() && modified.secsTo(sent) >= 60)
            lastModified = lastModifiedHeader;
    }

    const QByteArray contentRange = job->headers.value("content-range");
    if (job->status == 416 && job->rangeRequested) {
        // "bytes */total": the kept bytes already are the whole entity when the totals agree.
        const qsizetype slash = contentRange.indexOf('/');
        bool ok = false;
        const qint64 total = slash < 0 ? -1 : contentRange.mid(slash + 1).toLongLong(&ok);
        job->abort = (ok && total == job->offset) ? Job::Abort::CompleteAlready : Job::Abort::Restart;
        return false;
    }
    if (job->status == 206) {
        qint64 first = -1;
        qint64 last = -1;
        qint64 total = -1;
        // The range must begin exactly where the file ends. If 1000 bytes are kept and the answer
        // starts at 900, writing it would misplace everything after it.
        if (!parseContentRange(contentRange, &first, &last, &total) || first != job->offset) {
            job->abort = Job::Abort::Restart;
            return false;
        }
        if (job->rangeRequested) {
            // Bytes of one entity only: the answer must carry exactly the
            // validator we asked with, or a server that ignored If-Range
            // would splice two versions into one file.
            const QByteArray answered = job->sentValidator.startsWith('"') ? etagHeader : lastModifiedHeader;
            if (answered != job->sentValidator) {
                job->abort = Job::Abort::Restart;
                return false;
            }
        } else {
            // A range we did not ask for starts the file (first == 0 == offset).
            job->etag = etag;
            job->lastModified = lastModified;
        }
        // A different total means a different entity, even if the validator matched. Either side
        // may be unknown, and then there is nothing to compare.
        if (total >= 0 && job->expected >= 0 && job->rangeRequested && total != job->expected) {
            job->abort = Job::Abort::Restart;
            return false;
        }
        // "bytes 1000-1999/5000" gives a rangeEnd of 2000 and an expected size of 5000. onWrite()
        // holds the body to the first, and done() compares the file with the second.
        job->rangeEnd = last + 1;
        job->expected = total;
    } else if (job->status == 200) {
        job->etag = etag;
        job->lastModified = lastModified;
        // A full answer: whatever we kept is replaced, never appended to.
        if (job->offset > 0 || job->written > 0) {
            if (::ftruncate(job->fd, 0) != 0 || ::lseek(job->fd, 0, SEEK_SET) < 0) {
                writeFailure(job);
                return false;
            }
        }
        // The kept bytes are gone, so the counters go back to zero with the file; otherwise the
        // first delta and the size check would include them.
        job->offset = 0;
        job->written = 0;
        job->lastReported = 0;
        bool ok = false;
        const qint64 length = job->headers.value("content-length").toLongLong(&ok);
        // Without a readable Content-Length the size stays unknown, and done() cannot compare it.
        job->expected = ok ? length : -1;
    } else {
        // No content (204, 205), not modified (304), a redirect that leads
        // nowhere, an error: none of them is the file.
        job->abort = Job::Abort::HttpError;
        return false;
    }
    Event event;
    event.kind = Event::Response;
    event.id = job->id;
    event.url = job->url;
    event.status = job->status;
    // "text/html; charset=utf-8" becomes "text/html".
    event.mimeType = QString::fromLatin1(job->headers.value("content-type").split(';').first().trimmed());
    event.suggestedFilename = job->suggestedFilename;
    event.headers = job->headers;
    event.written = job->written;
    event.expected = job->expected;
    // A checkpoint is offered only with a validator, since addHandle() would discard the bytes
    // without one. Its own byte count stays 0; bytesOnDisk tells openPartial() to take the file's
    // size instead.
    if (!job->etag.isEmpty() || !job->lastModified.isEmpty()) {
        ZEBTransferResumeData checkpoint = resumeRecord(job);
        checkpoint.bytesOnDisk = true;
        event.checkpoint = checkpoint.encoded();
    }
    post(event);
    return true;
}

// Appends body bytes to the partial file. Returning fewer bytes than it was given makes libcurl
// end the transfer, and done() then reads abort or writeFailed for the reason.
size_t ZEBTransferSession::Worker::onWrite(char *buffer, size_t size, size_t count, void *userData)
{
    Job *job = static_cast<Job *>(userData);
    const size_t length = size * count;
    if (!job->finalResponse)
        return length;
    // With rangeEnd at 2000 and 1990 bytes written, a block of 20 would reach 2010, so the whole
    // block is refused and nothing of it is written.
    if (job->rangeEnd >= 0 && job->written + qint64(length) > job->rangeEnd) {
        // More body than the range it claims to be: not bytes we can place.
        job->abort = Job::Abort::Overlong;
        return 0;
    }
    size_t done = 0;
    // write() may accept part of the block, so the rest is offered again until everything is in
    // the file.
    while (done < length) {
        const ssize_t n = ::write(job->fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, and writeFailure() is about to read it.
            if (n == 0)
                errno = EIO;
            job->worker->writeFailure(job);
            return 0;
        }
        done += size_t(n);
    }
    // Counted once the whole block is in the file. If a write fails part way, the file can be
    // longer than this count, and openPartial() cuts it back to the recorded bytes on resume.
    job->written += qint64(length);
    job->worker->reportProgress(job, false);
    return length;
}

// Posts at most one event per progress interval, except that reaching the expected size is
// reported at once. force skips the interval, but a job without new bytes still posts nothing.
void ZEBTransferSession::Worker::reportProgress(Job *job, bool force)
{
    const double now = steadySeconds();
    if (job->written == job->lastReported)
        return;
    if (!force && now - job->lastProgress < configuration.progressInterval && job->written != job->expected)
        return;
    Event event;
    event.kind = Event::Progress;
    event.id = job->id;
    event.delta = job->written - job->lastReported;
    event.written = job->written;
    event.expected = job->expected;
    job->lastReported = job->written;
    job->lastProgress = now;
    post(event);
}

// Decides what follows a finished request: another request for the same job, or finish() or
// fail(). The last two destroy the job, so each of those paths returns right after.
void ZEBTransferSession::Worker::done(Job *job, CURLcode result)
{
    long osErrno = 0;
    // Has to be read before the handle is cleaned up.
    curl_easy_getinfo(job->easy, CURLINFO_OS_ERRNO, &osErrno);
    curl_multi_remove_handle(multi, job->easy);
    curl_easy_cleanup(job->easy);
    job->easy = nullptr;

    // Our own reason comes before libcurl's result, which would show these stops merely as write
    // errors.
    switch (job->abort) {
    case Job::Abort::Restart:
        // Two reloads are allowed; the third demand for one ends the job, so a server that keeps
        // giving unusable answers cannot hold it in a loop.
        if (job->restarts++ < 2) {
            // The server could not continue our bytes: load the whole entity again.
            job->offset = 0;
            job->written = 0;
            // With no validator and offset 0, the next request carries no Range and asks for the
            // whole entity.
            job->etag.clear();
            job->lastModified.clear();
            if (::ftruncate(job->fd, 0) != 0 || ::lseek(job->fd, 0, SEEK_SET) < 0) {
                writeFailure(job);
                fail(job, ZEBURLError::CannotWriteToFile, QStringLiteral("cannot reset the partial file"));
                return;
            }
            addHandle(job);
            return;
        }
        fail(job, ZEBURLError::BadServerResponse, QStringLiteral("the server does not continue the transfer"));
        return;
    case Job::Abort::CompleteAlready:
        // The 416 answer confirmed that the kept bytes are the whole entity, so they become both
        // the count and the size.
        job->written = job->offset;
        job->expected = job->offset;
        finish(job);
        return;
    case Job::Abort::HttpError:
        fail(job, ZEBURLError::BadServerResponse,
             QStringLiteral("the server answered with status %1").arg(job->status), job->status);
        return;
    case Job::Abort::Overlong:
        fail(job, ZEBURLError::BadServerResponse, QStringLiteral("the server sent more than the range it announced"));
        return;
    case Job::Abort::None:
        break;
    }
    if (result == CURLE_OK && !job->writeFailed) {
        // libcurl can call a transfer successful although no header block was accepted as the
        // file's; that must not pass as a finished download.
        if (!job->finalResponse) {
            fail(job, ZEBURLError::BadServerResponse, QStringLiteral("the server sent no file"), job->status);
            return;
        }
        if (job->expected >= 0 && job->written != job->expected) {
            // A range answer that stopped short of the end: ask for the rest
            // of the same entity.
            const bool validated = !job->etag.isEmpty() || !job->lastModified.isEmpty();
            // If 5000 bytes are expected and the server sent 0-999, rangeEnd and written are both
            // 1000, and the next request starts there. A 200 answer has a rangeEnd of -1 and so
            // does not qualify. parseContentRange() demands last >= first, so each completed range
            // adds at least one byte.
            if (job->written < job->expected && job->rangeEnd == job->written && validated
                && job->followUps < kMaxFollowUpRanges) {
                ++job->followUps;
                job->offset = job->written;
                addHandle(job);
                return;
            }
            // Never a finished file of the wrong size.
            if (job->written < job->expected)
                fail(job, ZEBURLError::NetworkConnectionLost, QStringLiteral("the server ended the file early"));
            else
                fail(job, ZEBURLError::BadServerResponse, QStringLiteral("the server sent more than the file's size"));
            return;
        }
        finish(job);
        return;
    }
    const int code = ZEBCurlSupport::urlErrorCode(result, osErrno, job->writeFailed);
    if (code == ZEBURLError::CannotWriteToFile) {
        // The text comes from the stored errno, because the current one may have changed since the
        // write.
        fail(job, code, QStringLiteral("cannot write the file: %1")
                              .arg(QString::fromStdString(std::generic_category().message(job->writeErrno))));
        return;
    }
    QString message = QString::fromUtf8(curl_easy_strerror(result));
    if (job->errorBuffer[0])
        message += QStringLiteral(": ") + QString::fromUtf8(job->errorBuffer);
    fail(job, code, message);
}

// Must be called straight after the failing call, before anything else can change errno.
void ZEBTransferSession::Worker::writeFailure(Job *job)
{
    job->writeFailed = true;
    job->writeErrno = errno;
}

// True while the file is open, holds bytes and has a validator to prove they still fit. Since
// release() closes the file, this has to be asked before it.
bool ZEBTransferSession::Worker::resumable(const Job *job) const
{
    return job->fd >= 0 && job->written > 0 && (!job->etag.isEmpty() || !job->lastModified.isEmpty());
}

ZEBTransferResumeData ZEBTransferSession::Worker::resumeRecord(const Job *job) const
{
    ZEBTransferResumeData data;
    data.url = job->url;
    data.originalURL = job->originalURL;
    data.partialPath = job->partialPath;
    data.expectedBytes = job->expected;
    data.etag = job->etag;
    // The entity tag is the stronger validator; the date goes along only without one.
    data.lastModified = job->etag.isEmpty() ? job->lastModified : QByteArray();
    data.suggestedFilename = job->suggestedFilename;
    return data;
}

QByteArray ZEBTransferSession::Worker::resumeData(const Job *job) const
{
    ZEBTransferResumeData data = resumeRecord(job);
    // The exact count the worker has written, unlike a checkpoint, which leaves the count to the
    // file's size.
    data.bytes = job->written;
    return data.encoded();
}

// Frees what the job holds but leaves it in the map; the caller erases it. Each handle is reset
// once freed, so a second call does not free it twice.
void ZEBTransferSession::Worker::release(Job *job, bool keepPartial)
{
    if (job->easy) {
        curl_multi_remove_handle(multi, job->easy);
        curl_easy_cleanup(job->easy);
        job->easy = nullptr;
    }
    // Freed after the easy handle, which refers to the list without owning it.
    curl_slist_free_all(job->requestHeaders);
    job->requestHeaders = nullptr;
    if (job->fd >= 0) {
        ::close(job->fd);
        job->fd = -1;
    }
    if (!keepPartial && !job->partialPath.isEmpty())
        QFile::remove(job->partialPath);
}

// Ends a complete job. The last progress goes out first, then the file is closed, and only then is
// its path announced. The job no longer exists on return.
void ZEBTransferSession::Worker::finish(Job *job)
{
    reportProgress(job, true);
    Event event;
    event.kind = Event::Finished;
    event.id = job->id;
    event.path = job->partialPath;
    event.written = job->written;
    event.expected = job->expected;
    release(job, true); // the main thread hands the file over, then removes it
    post(event);
    jobs.erase(job->id);
}

// Ends a job with an error and destroys it. The status and errno go into the error's user info
// when they are nonzero.
void ZEBTransferSession::Worker::fail(Job *job, int code, const QString &message, int httpStatus)
{
    Event event;
    event.kind = Event::Failed;
    event.id = job->id;
    event.error = ZEBError(ZEBURLError::domain, code, message);
    if (httpStatus)
        event.error.setUserInfoValue(ZEBURLError::statusCodeKey, httpStatus);
    if (code == ZEBURLError::CannotWriteToFile && job->writeErrno)
        event.error.setUserInfoValue(ZEBURLError::posixErrorKey, job->writeErrno);
    // After a bad answer the partial file is removed even if it could be resumed. For other
    // errors, such as a lost connection, it stays and its resume data travels in the error.
    const bool keep = code != ZEBURLError::BadServerResponse && resumable(job);
    if (keep)
        event.error.setUserInfoValue(ZEBURLError::resumeDataKey, resumeData(job));
    event.written = job->written;
    event.expected = job->expected;
    release(job, keep);
    post(event);
    jobs.erase(job->id);
}

void ZEBTransferSession::Worker::cancelJob(quint64 id, bool produceResumeData)
{
    auto it = jobs.find(id);
    if (it == jobs.end())
        return; // already reported; the main thread turns that report into the cancellation
    Job *job = it->second.get();
    Event event;
    event.kind = Event::Cancelled;
    event.id = id;
    event.written = job->written;
    event.expected = job->expected;
    // Decided and encoded before release(), which closes the file and, when nothing is kept,
    // removes it.
    const bool keep = produceResumeData && resumable(job);
    if (keep)
        event.resumeData = resumeData(job);
    release(job, keep);
    post(event);
    jobs.erase(it);
}

ZEBTransferSession::ZEBTransferSession(Configuration configuration, QObject *parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_worker(std::make_unique<Worker>())
{
    // curl_global_init() has to run once in the process before other libcurl use; call_once covers
    // several sessions, also when they are made on different threads.
    static std::once_flag curlInit;
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (m_configuration.partialFolder.isEmpty())
        m_configuration.partialFolder = defaultPartialFolder();
    m_worker->session = this;
    m_worker->configuration = m_configuration;
    m_worker->partialFolder = QDir::cleanPath(m_configuration.partialFolder);
    m_worker->multi = curl_multi_init();
    // Started last: the thread reads the fields set above without a lock, so they must be complete
    // by now.
    m_worker->thread = std::thread([worker = m_worker.get()] { worker->run(); });
}

// The worker frees its easy handles as it leaves run(), so the multi handle may be cleaned up only
// after the join.
ZEBTransferSession::~ZEBTransferSession()
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->quit = true;
    }
    curl_multi_wakeup(m_worker->multi);
    m_worker->thread.join();
    curl_multi_cleanup(m_worker->multi);
}

QString ZEBTransferSession::defaultPartialFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Corvane/Transfers");
}

void ZEBTransferSession::removeAllPartialFiles(const QString &folder)
{
    ZEBTransferWorkingFiles::remove(ZEBTransferWorkingFiles::Kind::PartialFile, folder);
}

QString ZEBTransferSession::partialFolder() const
{
    return m_worker->partialFolder;
}

// Keeps the files named by the given records and by tasks made from resume data but not yet
// started. A record that does not decode protects nothing.
void ZEBTransferSession::removeUnusedPartialFiles(const QList<QByteArray> &resumeData)
{
    QSet<QString> keep;
    for (const QByteArray &data : resumeData) {
        if (const auto decoded = ZEBTransferResumeData::decode(data, m_worker->partialFolder))
            keep.insert(QFileInfo(decoded->partialPath).absoluteFilePath());
    }
    for (const QByteArray &data : std::as_const(m_pendingResumeData)) {
        if (const auto decoded = ZEBTransferResumeData::decode(data, m_worker->partialFolder))
            keep.insert(QFileInfo(decoded->partialPath).absoluteFilePath());
    }
    // The list also holds tasks that have not started, so a single unfinished task is enough to
    // leave the folder alone.
    if (!m_tasks.isEmpty())
        return; // running transfers own partial files this list cannot name
    ZEBTransferWorkingFiles::remove(ZEBTransferWorkingFiles::Kind::PartialFile, m_worker->partialFolder, keep);
}

// Deletes the partial file behind a record, unless a task waiting to start was made from the same
// file. decode() limits this to ".part" files in the session's own folder; other records are
// ignored.
void ZEBTransferSession::discardResumeData(const QByteArray &resumeData)
{
    const auto decoded = ZEBTransferResumeData::decode(resumeData, m_worker->partialFolder);
    if (!decoded)
        return;
    for (const QByteArray &data : std::as_const(m_pendingResumeData)) {
        const auto pending = ZEBTransferResumeData::decode(data, m_worker->partialFolder);
        if (pending && pending->partialPath == decoded->partialPath)
            return;
    }
    QFile::remove(decoded->partialPath);
}

// The task is registered but nothing is loaded until start(). The session holds a reference until
// the task completes, so a caller may drop its own.
std::shared_ptr<ZEBTransferTask> ZEBTransferSession::downloadTaskWithURL(const QUrl &url)
{
    std::shared_ptr<ZEBTransferTask> task(new ZEBTransferTask(this, m_nextIdentifier++));
    task->m_originalURL = url;
    task->m_currentURL = url;
    m_tasks.append(task);
    return task;
}

// Returns nullptr when the record does not decode or its partial file is not there. The file
// itself is opened and checked later, by openPartial() on the worker thread.
std::shared_ptr<ZEBTransferTask> ZEBTransferSession::downloadTaskWithResumeData(const QByteArray &resumeData)
{
    const auto data = ZEBTransferResumeData::decode(resumeData, m_worker->partialFolder);
    if (!data || !QFileInfo(data->partialPath).isFile())
        return nullptr;
    std::shared_ptr<ZEBTransferTask> task(new ZEBTransferTask(this, m_nextIdentifier++));
    task->m_originalURL = data->originalURL.isValid() ? data->originalURL : data->url;
    task->m_currentURL = data->url;
    // For a checkpoint the recorded count is 0; the true one arrives with the Response event.
    task->m_received = data->bytes;
    task->m_expected = data->expectedBytes;
    task->m_suggestedFilename = data->suggestedFilename;
    // Kept until start() hands it to the worker or cancel() gives it back; meanwhile it protects
    // the partial file from both clean-up functions.
    m_pendingResumeData.insert(task->taskIdentifier(), resumeData);
    m_tasks.append(task);
    return task;
}

void ZEBTransferSession::getTasks(std::function<void(const QList<std::shared_ptr<ZEBTransferTask>> &)> completion)
{
    // The list is read when the block runs, so it shows the tasks of that moment, not those at the
    // time of the call.
    ZEBDispatch::main(this, [this, completion = std::move(completion)] { completion(tasks()); });
}

QList<std::shared_ptr<ZEBTransferTask>> ZEBTransferSession::tasks() const
{
    return m_tasks;
}

std::shared_ptr<ZEBTransferTask> ZEBTransferSession::taskWithIdentifier(quint64 identifier) const
{
    for (const auto &task : m_tasks) {
        if (task->taskIdentifier() == identifier)
            return task;
    }
    return nullptr;
}

void ZEBTransferSession::start(ZEBTransferTask *task)
{
    Worker::Command command;
    command.kind = Worker::Command::StartJob;
    command.start.id = task->taskIdentifier();
    command.start.url = task->originalURL();
    // Taken out, not copied: from here on the worker's job owns the partial file. Without resume
    // data the job loads the original link from the start.
    const QByteArray resume = m_pendingResumeData.take(task->taskIdentifier());
    if (!resume.isEmpty())
        command.start.resume = ZEBTransferResumeData::decode(resume, m_worker->partialFolder);
    m_worker->enqueue(std::move(command));
}

void ZEBTransferSession::cancel(ZEBTransferTask *task, bool started, bool produceResumeData,
                                std::function<void(const QByteArray &)> handler)
{
    const quint64 id = task->taskIdentifier();
    // Stored by identifier until deliver() completes the task as cancelled, whichever event brings
    // that about.
    if (handler)
        m_resumeHandlers.insert(id, std::move(handler));
    if (!started) {
        // Never ran: hand back the resume data it was made from, unchanged.
        Event event;
        event.kind = Event::Cancelled;
        event.id = id;
        event.resumeData = produceResumeData ? m_pendingResumeData.value(id) : QByteArray();
        m_pendingResumeData.remove(id);
        // Uses the same path as the worker's reports, so the handler and delegate are called as
        // for a running transfer.
        ZEBDispatch::main(this, [this, event] { deliver(event); });
        return;
    }
    Worker::Command command;
    command.kind = Worker::Command::CancelJob;
    command.id = id;
    command.produceResumeData = produceResumeData;
    m_worker->enqueue(std::move(command));
}

// Applies one event to its task on the main thread and, for the closing kinds, completes the task.
// Events for a task that is unknown or already completed are dropped.
void ZEBTransferSession::deliver(const Event &event)
{
    // Held by value, so the task survives its removal from m_tasks until the delegate has been
    // told.
    const std::shared_ptr<ZEBTransferTask> task = taskWithIdentifier(event.id);
    if (!task || task->m_state == ZEBTransferTask::State::Completed)
        return;
    // The state, the error and the list are settled before the delegate is called, so a delegate
    // that asks the session for its tasks no longer finds this one.
    auto complete = [this, &task](const ZEBError &error) {
        task->m_state = ZEBTransferTask::State::Completed;
        task->m_error = error;
        m_tasks.removeAll(task);
        m_pendingResumeData.remove(task->taskIdentifier());
        if (m_delegate)
            m_delegate->didComplete(task, error);
    };
    auto completeCancelled = [&](const QByteArray &resumeData) {
        // take() removes the handler, so it runs once, and before didComplete().
        if (auto handler = m_resumeHandlers.take(task->taskIdentifier()))
            handler(resumeData);
        complete(ZEBError(ZEBURLError::domain, ZEBURLError::Cancelled, QStringLiteral("cancelled")));
    };
    // A cancellation can cross a report already on its way. The cases below then turn that report
    // into the cancelled outcome.
    const bool canceling = task->m_state == ZEBTransferTask::State::Canceling;

    switch (event.kind) {
    case Event::Response:
        task->m_currentURL = event.url;
        task->m_statusCode = event.status;
        task->m_mimeType = event.mimeType;
        task->m_suggestedFilename = event.suggestedFilename;
        task->m_responseHeaders = event.headers;
        task->m_received = event.written;
        task->m_expected = event.expected;
        task->m_checkpoint = event.checkpoint;
        return;
    case Event::Progress:
        task->m_received = event.written;
        task->m_expected = event.expected;
        // The counts still follow while a cancellation is pending, but the delegate hears of no
        // more progress.
        if (!canceling && m_delegate)
            m_delegate->didWriteData(task, event.delta, event.written, event.expected);
        return;
    case Event::Finished:
        task->m_received = event.written;
        task->m_expected = event.expected;
        if (canceling) {
            // The transfer finished before the cancel command reached it. The file is dropped and
            // the handler gets empty resume data.
            QFile::remove(event.path);
            completeCancelled({});
            return;
        }
        if (m_delegate)
            m_delegate->didFinishDownloadingToFile(task, event.path);
        // The delegate has to take the file during the callback above; otherwise it is deleted
        // here.
        if (!task->m_finishedFileTaken)
            QFile::remove(event.path);
        complete({});
        return;
    case Event::Failed:
        // What arrived before the failure, which the last progress report may not have told yet.
        task->m_received = event.written;
        task->m_expected = event.expected;
        if (canceling) {
            // The failure beat the cancel command, so the resume data inside its error goes to the
            // handler; it is empty if the job could not be resumed.
            completeCancelled(event.error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray());
            return;
        }
        complete(event.error);
        return;
    case Event::Cancelled:
        completeCancelled(event.resumeData);
        return;
    }
}
