/*
 * Plays a CONNECT proxy that ends TLS itself. start() makes a P-256 key and a self-signed
 * certificate, writes the certificate to a temporary folder and hands serve() to the loopback
 * listener, which runs it on one thread per connection. serve() records the request line, connects
 * to the IPv4 target and relays decrypted bytes both ways until a side ends or the listener stops.
 * The mutex guards the recorded lines; the TLS context is made before the listener starts and
 * freed after it has stopped.
 */
#include "ZEBTestConnectProxy.h"
#include "ZEBTestLoopbackListener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

// Passes the certificate as both issuer and subject, because it signs itself. X509_add_ext()
// stores a copy, so the extension is freed here whether or not adding it worked.
bool addExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool ok = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

} // namespace

struct ZEBTestConnectProxy::Private {
    mutable std::mutex mutex;
    QList<QByteArray> connects;
    QTemporaryDir folder;
    QString certificatePath;
    SSL_CTX *context = nullptr;
    // Declared last, so it is destroyed first and its threads are joined while the other members
    // still exist.
    ZEBTestLoopbackListener listener{16};

    bool makeContext();
    void serve(int client);
};

bool ZEBTestConnectProxy::Private::makeContext()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    bool ok = key && certificate;
    if (ok) {
        // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        ok = addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1")
            && addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE")
            && X509_sign(certificate, key, EVP_sha256()) > 0;
    }
    if (ok) {
        certificatePath = folder.filePath(QStringLiteral("proxy-ca.pem"));
        FILE *file = std::fopen(QFile::encodeName(certificatePath).constData(), "w");
        ok = file && PEM_write_X509(file, certificate) == 1;
        if (file)
            std::fclose(file);
    }
    if (ok) {
        context = SSL_CTX_new(TLS_server_method());
        ok = context && SSL_CTX_use_certificate(context, certificate) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
    }
    // The context keeps its own references to certificate and key, so the local ones are dropped
    // on success too. Both calls accept null.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

ZEBTestConnectProxy::ZEBTestConnectProxy() : d(std::make_unique<Private>()) {}

ZEBTestConnectProxy::~ZEBTestConnectProxy()
{
    // Joins the connection threads first, as they create their SSL objects from this context.
    stop();
    if (d->context)
        SSL_CTX_free(d->context);
}

bool ZEBTestConnectProxy::start()
{
    if (!d->folder.isValid() || !d->makeContext())
        return false;
    return d->listener.start([this](int client) { d->serve(client); });
}

void ZEBTestConnectProxy::stop()
{
    d->listener.stop();
}

quint16 ZEBTestConnectProxy::port() const
{
    return d->listener.port();
}

QString ZEBTestConnectProxy::certificatePath() const
{
    return d->certificatePath;
}

QList<QByteArray> ZEBTestConnectProxy::connectRequests() const
{
    std::lock_guard lock(d->mutex);
    return d->connects;
}

void ZEBTestConnectProxy::Private::serve(int client)
{
    // The CONNECT request, read byte by byte so nothing of the TLS hello is taken.
    QByteArray head;
    char byte = 0;
    while (!head.endsWith("\r\n\r\n")) {
        // A closed connection or a head grown past 16384 bytes ends here without an answer.
        if (::recv(client, &byte, 1, 0) != 1 || head.size() > 16384)
            return;
        head.append(byte);
    }
    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    {
        std::lock_guard lock(mutex);
        connects.append(requestLine);
    }
    const QList<QByteArray> parts = requestLine.split(' ');
    const QByteArray target = parts.value(1);
    const qsizetype colon = target.lastIndexOf(':');
    int upstream = -1;
    if (parts.value(0) == "CONNECT" && colon > 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(target.mid(colon + 1).toUInt()));
        // Takes dotted IPv4 only, without a name lookup: "localhost:8080" leaves upstream at -1
        // and gets the 502.
        if (::inet_pton(AF_INET, target.left(colon).constData(), &address.sin_addr) == 1) {
            upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(upstream, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
                ::close(upstream);
                upstream = -1;
            }
        }
    }
    if (upstream < 0) {
        const QByteArray refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
        ZEBTestLoopbackListener::sendAll(client, refusal.constData(), refusal.size());
        return;
    }
    const QByteArray established = "HTTP/1.1 200 Connection established\r\nProxy-Agent: corvane-test\r\n\r\n";
    SSL *ssl = nullptr;
    // The 200 goes out in plain text; the client starts its TLS handshake only after reading it.
    if (ZEBTestLoopbackListener::sendAll(client, established.constData(), established.size())) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
        }
    }
    char buffer[16384];
    while (ssl && !listener.isStopping()) {
        // Bytes already decrypted inside the SSL object no longer make the socket readable, so
        // poll() could wait while data is at hand. They are read first.
        if (SSL_pending(ssl) == 0) {
            pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            // The 200 ms limit brings the loop back to the isStopping() test when both sides are
            // silent.
            if (::poll(fds, 2, 200) < 0)
                break;
            // A hang-up or error counts as readable, so that recv() reports the end and the loop
            // breaks.
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
                if (n <= 0 || SSL_write(ssl, buffer, int(n)) != int(n))
                    break;
                continue;
            }
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
        }
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0 || !ZEBTestLoopbackListener::sendAll(upstream, buffer, n))
            break;
    }
    // SSL_set_fd() leaves the descriptor's ownership with the caller, so freeing the SSL object
    // does not close the client socket.
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::close(upstream);
    // The listener closes the socket itself, after this thread ended.
    ::shutdown(client, SHUT_RDWR);
}
