/*
 * Each request opens a fresh local socket, writes one line and reads one line back; the window
 * test and the click are both built on that exchange.
 */
#include "ZEBTestProbeClient.h"

#include "ZEBTestSupport.h"

#include <QLocalSocket>

QString ZEBTestProbeClient::ask(const QString &request) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write(request.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(2000))
        return {};
    // The answer may come in pieces, so reading goes on until the newline; the 5000 ms limit holds
    // for each wait, not for the whole answer.
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(5000))
            return {};
        reply += socket.readAll();
    }
    return QString::fromUtf8(reply.left(reply.indexOf('\n')));
}

bool ZEBTestProbeClient::showsWindow(const QString &classOrName) const
{
    const QStringList windows = ask(QStringLiteral("windows")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &window : windows)
        if (window == classOrName || window.section(QLatin1Char(':'), 0, 0) == classOrName
            || window.section(QLatin1Char(':'), 1) == classOrName)
            return true;
    return false;
}

// Asks again until the probe says "ok", which means the click is queued there, not yet carried
// out.
bool ZEBTestProbeClient::click(const QString &name, int timeoutMs) const
{
    return ZEBTestSupport::waitUntil([&] { return ask(QStringLiteral("click ") + name) == QLatin1String("ok"); },
                                     timeoutMs);
}
