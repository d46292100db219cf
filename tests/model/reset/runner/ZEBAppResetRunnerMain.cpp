#include "model/ZEBCorvaneCommons.h"
#include "model/reset/ZEBAppReset.h"

#include <QCoreApplication>

#include <cstdio>

// Usage: runner reset   resets the app's data and ends as the app does
//        runner start   starts as a program of the group does, and ends
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return 2;
    if (args[1] == QLatin1String("reset")) {
        ZEBCorvaneCommons::resetAppAndQuit();
        return 3; // never reached when the reset ends the process
    }
    if (args[1] == QLatin1String("start")) {
        ZEBAppReset::finishUnfinishedReset();
        std::puts("started");
        return 0;
    }
    return 2;
}
