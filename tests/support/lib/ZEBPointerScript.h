#pragma once

#include "platform/dispatch/ZEBDispatch.h"

#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

// Commands of other programs (xdotool's real pointer and key events, by
// default) run one after the other, each once the condition of the one
// before holds. Everything goes through timers and process signals, so the
// script goes on inside a drag's own event loop. A condition that does not
// come true in time ends the process: a drag that never returns would
// otherwise hold it for ever.
class ZEBPointerScript : public QObject
{
public:
    struct Step
    {
        const char *what;
        std::function<QStringList()> command; // the program's arguments; empty: none
        std::function<bool()> until;          // nullptr: nothing to wait for
        QString program = QStringLiteral("xdotool");
    };

    void run(std::vector<Step> steps)
    {
        m_steps = std::move(steps);
        m_next = 0;
        m_done = false;
        startNext();
    }
    bool isDone() const { return m_done; }
    // How long a condition may take (longer under valgrind).
    void setPatience(double seconds) { m_patience = seconds; }

    static QStringList pointerTo(const QPoint &global)
    {
        return {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
    }

private:
    void startNext()
    {
        if (m_next >= m_steps.size()) {
            m_done = true;
            return;
        }
        const Step &step = m_steps[m_next];
        const QStringList arguments = step.command ? step.command() : QStringList();
        if (arguments.isEmpty()) {
            waitFor(ZEBDispatch::monotonicSeconds());
            return;
        }
        auto *process = new QProcess(this);
        connect(process, &QProcess::finished, this, [this, process] {
            process->deleteLater();
            waitFor(ZEBDispatch::monotonicSeconds());
        });
        process->start(step.program, arguments);
    }

    void waitFor(double since)
    {
        const Step &step = m_steps[m_next];
        if (!step.until || step.until()) {
            ++m_next;
            startNext();
            return;
        }
        if (ZEBDispatch::monotonicSeconds() - since > m_patience) {
            std::fprintf(stderr, "pointer script: no end to \"%s\"\n", step.what);
            std::fflush(stderr);
            ::_exit(3);
        }
        ZEBDispatch::after(0.02, this, [this, since] { waitFor(since); });
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_done = false;
    double m_patience = 30;
};
