#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <functional>
#include <optional>

// One GET that leaves nothing behind: a fresh network manager per request, a
// cookie jar that keeps nothing, no cache and no credentials. The answer is
// the HTTP status (absent when the exchange never produced one, or when the
// transfer broke off) and the body, whatever the status; a 404 page is an
// answer, not a failure.
class ZEBEphemeralRequest
{
public:
    struct Options {
        QList<QPair<QByteArray, QByteArray>> headers;
        double timeoutSeconds = 60;
        // A body longer than this ends the transfer as a failure, so a server
        // cannot make us hold gigabytes in memory.
        qint64 maxBodyBytes = 32 * 1024 * 1024;
    };

    using Completion = std::function<void(std::optional<int> status, const QByteArray &body)>;

    // The completion runs once, on the main thread, in a later turn of the
    // event loop; it is dropped when `context` dies first (a null context
    // never dies). Call on the main thread.
    static void get(const QUrl &url, const Options &options, const QObject *context, Completion completion);

private:
    ZEBEphemeralRequest() = delete;
};
