/*
 * Helpers that let a test wait on the Qt event loop, move virtual time along with real time, set
 * up WebEngine and find fixtures. Both waits share one polling loop; the real-time one wraps the
 * caller's predicate so that each poll also advances the clock.
 */
#include "ZEBTestSupport.h"

#include "platform/dispatch/ZEBVirtualClock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace ZEBTestSupport {

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    // The first true answer counts: a predicate may consume what it found
    // (a line read from a child process), so it must not be asked again.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (pred())
            return true;
        // Checked after the predicate, so even a timeout of 0 asks it once.
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        if (pred())
            return true;
        QThread::usleep(500);
    }
}

bool waitUntilInRealTime(ZEBVirtualClock &clock, const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer real;
    real.start();
    double followed = 0;
    return waitUntil(
        [&] {
            if (pred())
                return true;
            const double elapsed = real.nsecsElapsed() / 1e9;
            // Only the time not yet passed on is added: polls at 0.02 s and 0.05 s advance the
            // clock by 0.02 and then 0.03.
            if (elapsed > followed) {
                clock.advance(elapsed - followed);
                followed = elapsed;
            }
            return pred();
        },
        timeoutMs);
}

bool prepareWebEngine()
{
    // A value already in the environment wins over these defaults.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --disable-background-networking "
                                              "--disable-component-update --disable-sync --no-first-run");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}

void drainMainQueue()
{
    // Handlers may post further events, so several rounds deliver short chains of them; a longer
    // chain can outlast the five.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

QString fixturePath(const QString &relative)
{
    return QStringLiteral(CORVANE_TEST_FIXTURES_DIR "/") + relative;
}

} // namespace ZEBTestSupport
