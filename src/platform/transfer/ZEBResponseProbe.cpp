/*
 * Performs one GET on a worker thread and ends it as soon as the final response's header block is
 * complete. start() builds the libcurl handles and the thread; Worker::run() drives them, and
 * onHeader() collects fields, passes over interim answers and followed redirects, fills the
 * Response and then stops the transfer. The thread frees the handles before it hands the Response,
 * or an error built from the libcurl result, to the main thread. The destructor raises the abort
 * flag, wakes the poll and joins, so the probe outlives the thread that points at it.
 */
#include "platform/transfer/ZEBResponseProbe.h"

#include "platform/dispatch/ZEBDispatch.h"
#include "platform/transfer/ZEBCurlSupport.h"
#include "platform/transfer/ZEBURLError.h"

#include <curl/curl.h>

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

// Lives as long as the probe. Once start() has launched the thread, the main thread touches only
// abort, wake() and the thread object until the join.
struct ZEBResponseProbe::Worker {
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_slist *requestHeaders = nullptr;
    // Set by the destructor on the main thread and read by run() and onProgress() on the worker
    // thread, hence atomic.
    std::atomic<bool> abort{false};
    std::thread thread;
    // Guards multi against the wake-up from the main thread while the worker
    // thread lets go of the handles.
    std::mutex handles;
    // libcurl writes its message here while the easy handle exists, so the buffer has to outlive
    // the handle. It is still readable after release().
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // Written by libcurl's callbacks on the worker thread only.
    Response response;
    QMap<QByteArray, QByteArray> headers;
    QByteArray currentHeader; // the field a folded line continues
    int status = 0;

    // Usually a second call, since the thread releases too; the pointers set to null by the first
    // call make it do nothing.
    ~Worker() { release(); }

    // Closes the connection: a server must not be kept waiting on a probe
    // that has its answer.
    void release()
    {
        std::lock_guard lock(handles);
        if (easy) {
            // The easy handle leaves the multi handle before it is cleaned up, and the multi
            // handle goes last, the order libcurl asks for.
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        curl_slist_free_all(requestHeaders);
        requestHeaders = nullptr;
        if (multi)
            curl_multi_cleanup(multi);
        multi = nullptr;
    }

    void wake()
    {
        std::lock_guard lock(handles);
        if (multi)
            curl_multi_wakeup(multi);
    }

    static size_t onHeader(char *buffer, size_t size, size_t count, void *userData)
    {
        auto *worker = static_cast<Worker *>(userData);
        const size_t length = size * count;
        const QByteArray line(buffer, qsizetype(length));
        // A status line opens a new block, so fields of an earlier redirect or interim answer are
        // dropped. "HTTP/1.1 301 Moved" gives 301; a line without a second word gives 0.
        if (line.startsWith("HTTP/")) {
            worker->status = line.simplified().split(' ').value(1).toInt();
            worker->headers.clear();
            worker->currentHeader.clear();
            return length;
        }
        if (!line.trimmed().isEmpty()) {
            ZEBCurlSupport::addHeaderLine(worker->headers, worker->currentHeader, line);
            return length;
        }
        // The end of a header block: an interim answer or a redirect that
        // libcurl follows goes on; any other is the answer.
        const bool followed =
            ZEBCurlSupport::isRedirectStatus(worker->status) && !worker->headers.value("location").isEmpty();
        // 100 goes on, and so does 301 with a Location. 404 stops here, and so does a 302 without
        // a Location, which libcurl cannot follow.
        if (worker->status < 200 || followed)
            return length;
        char *effective = nullptr;
        curl_easy_getinfo(worker->easy, CURLINFO_EFFECTIVE_URL, &effective);
        // Copied out now, because the effective URL string belongs to the easy handle, which
        // release() destroys.
        worker->response.answered = true;
        worker->response.statusCode = worker->status;
        worker->response.url = QUrl(QString::fromUtf8(effective));
        worker->response.headers = worker->headers;
        // Hanging up here is the point: no body is wanted.
        return 0;
    }

    static size_t onWrite(char *, size_t, size_t, void *)
    {
        return 0;
    }

    static int onProgress(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A nonzero return makes libcurl give up the transfer, so an abort also takes effect
        // inside curl_multi_perform().
        return static_cast<Worker *>(userData)->abort ? 1 : 0;
    }

    // A small receive buffer keeps the window the server may fill small; it
    // must be set before the connection is made to take effect.
    static int onSocket(void *, curl_socket_t socket, curlsocktype purpose)
    {
        // Applies to the sockets libcurl opens for connections, not to other purposes.
        if (purpose == CURLSOCKTYPE_IPCXN) {
            const int size = kReceiveWindowBytes;
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        return CURL_SOCKOPT_OK;
    }

    // Drives the one transfer until libcurl reports it done or abort is set. The poll waits at
    // most 1000 ms, and wake() cuts that short.
    CURLcode run()
    {
        curl_multi_add_handle(multi, easy);
        CURLcode result = CURLE_OK;
        bool finished = false;
        while (!finished && !abort) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    finished = true;
                }
            }
            if (!finished && !abort)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        return finished ? result : CURLE_ABORTED_BY_CALLBACK;
    }
};

ZEBResponseProbe::ZEBResponseProbe(Request request, Completion completion, QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_completion(std::move(completion))
{
}

ZEBResponseProbe::~ZEBResponseProbe()
{
    // The flag is raised before the wake-up so that the loop sees it when the poll returns. The
    // join keeps the worker's raw pointers valid to the thread's end.
    if (m_worker && m_worker->thread.joinable()) {
        m_worker->abort = true;
        m_worker->wake();
        m_worker->thread.join();
    }
}

void ZEBResponseProbe::start()
{
    // A probe runs once; a second start() does nothing.
    if (m_worker)
        return;
    m_worker = std::make_shared<Worker>();
    Worker *worker = m_worker.get();
    worker->multi = curl_multi_init();
    worker->easy = curl_easy_init();
    CURL *easy = worker->easy;
    ZEBCurlSupport::setRequestBasics(easy, m_request.url);
    if (!m_request.userAgent.isEmpty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, m_request.userAgent.constData());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, m_request.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kReceiveWindowBytes));
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Worker::onSocket);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, worker->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, worker);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onWrite);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Worker::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, worker);
    if (m_request.cookieStorage)
        ZEBCurlSupport::loadCookies(easy, m_request.cookieStorage);
    else
        ZEBCurlSupport::loadCookies(easy, m_request.cookies);
    for (const auto &header : m_request.headers)
        worker->requestHeaders = curl_slist_append(worker->requestHeaders, (header.first + ": " + header.second).constData());
    if (worker->requestHeaders)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, worker->requestHeaders);

    ZEBResponseProbe *probe = this;
    // The thread holds plain pointers, which is enough because the destructor joins it before
    // m_worker is let go.
    worker->thread = std::thread([worker, probe] {
        const CURLcode result = worker->run();
        // Read before release(), which destroys the handle it comes from.
        long osErrno = 0;
        curl_easy_getinfo(worker->easy, CURLINFO_OS_ERRNO, &osErrno);
        worker->release();
        Response response = worker->response;
        // The result alone cannot tell success: stopping in onHeader() ends even a good probe with
        // a libcurl write error. The answered flag decides.
        if (!response.answered) {
            const QString message = worker->errorBuffer[0] ? QString::fromUtf8(worker->errorBuffer)
                                                           : QString::fromUtf8(curl_easy_strerror(result));
            response.error =
                ZEBError(ZEBURLError::domain, ZEBCurlSupport::urlErrorCode(result, osErrno, false), message);
        }
        if (worker->abort)
            return;
        // Dropped when the probe goes first; it outlives this thread, which it joins.
        ZEBDispatch::main(probe, [probe, response] {
            // The completion is moved out before it is called, so it cannot be called again
            // through this member.
            if (probe->m_completion)
                std::exchange(probe->m_completion, nullptr)(response);
        });
    });
}
