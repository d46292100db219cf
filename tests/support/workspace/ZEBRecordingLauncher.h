#pragma once

#include "platform/workspace/ZEBProcessLauncher.h"

#include <QList>
#include <QStringList>

// A launcher that records what it is asked to start instead of starting it.
// It is the process's launcher for as long as it lives.
class RecordingLauncher : public ZEBProcessLauncher
{
public:
    RecordingLauncher() { ZEBProcessLauncher::setShared(this); }
    ~RecordingLauncher() override { ZEBProcessLauncher::setShared(nullptr); }

    bool startDetached(const QStringList &argv, const QString &) override
    {
        started.append(argv);
        return startSucceeds;
    }
    void run(const QStringList &argv, double timeLimitSeconds, std::function<void(bool)> completion) override
    {
        ran.append(argv);
        timeLimits.append(timeLimitSeconds);
        completion(runSucceeds);
    }

    QList<QStringList> started;
    QList<QStringList> ran;
    QList<double> timeLimits;
    bool startSucceeds = true;
    bool runSucceeds = true;
};
