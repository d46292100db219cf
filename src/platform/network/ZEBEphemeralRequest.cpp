#include "platform/network/ZEBEphemeralRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

// Cookies a server sets live only as long as the request and are never sent on.
class ForgetfulCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
    bool insertCookie(const QNetworkCookie &) override { return false; }
};

} // namespace

void ZEBEphemeralRequest::get(const QUrl &url, const Options &options, const QObject *context, Completion completion)
{
    auto *manager = new QNetworkAccessManager();
    manager->setCookieJar(new ForgetfulCookieJar(manager));
    manager->setCache(nullptr);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // No credentials: an authentication request is simply left unanswered.

    QNetworkRequest request(url);
    for (const auto &[name, value] : options.headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(qMax(1, int(options.timeoutSeconds * 1000)));

    QNetworkReply *reply = manager->get(request);
    const bool hasContext = context != nullptr;
    QPointer<const QObject> guard(context);
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 limit = options.maxBodyBytes;

    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge, limit](qint64 received, qint64) {
        if (limit >= 0 && received > limit && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [manager, reply, hasContext, guard, tooLarge, completion = std::move(completion)]() {
        std::optional<int> status;
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Errors below 100 are the transport's own (refused, reset, timed out,
        // cancelled); from 100 on Qt only names the HTTP status it received.
        const bool transportFailed = reply->error() != QNetworkReply::NoError && reply->error() < 100;
        if (code.isValid() && !transportFailed && !*tooLarge)
            status = code.toInt();
        const QByteArray body = status ? reply->readAll() : QByteArray();
        manager->deleteLater();
        // finished() always arrives from the event loop, never inside get().
        if ((hasContext && !guard) || !completion)
            return;
        completion(status, body);
    });
}
