/*
 * Carries SIGTERM and SIGINT from the handler to the event loop through one process-wide pipe. The
 * constructor opens the pipe before it installs the handlers, so onSignal has a valid descriptor
 * to write to; drain then empties the pipe and emits one request. The destructor restores the
 * default signal action but leaves the pipe open for a later object to reuse.
 */
#include "app/shell/ZEBQuitSignals.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // The handler can interrupt code that is about to read errno, and write may change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending quit; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

ZEBQuitSignals::ZEBQuitSignals(QObject *parent) : QObject(parent)
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("corvane: cannot watch for SIGTERM/SIGINT: %s", strerror(errno));
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ZEBQuitSignals::drain);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

ZEBQuitSignals::~ZEBQuitSignals()
{
    if (!m_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void ZEBQuitSignals::drain()
{
    unsigned char bytes[16];
    ssize_t count;
    int last = 0;
    // The pipe does not block, so reading ends once it is empty. SIGTERM followed by SIGINT, bytes
    // 15 and 2, gives a single quitRequested(2).
    while ((count = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
        last = bytes[count - 1];
    if (last != 0)
        emit quitRequested(last);
}
