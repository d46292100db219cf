#pragma once

#include "platform/identity/ZEBHostIdentity.h"
#include "sync/ZEBCloudController.h"

#include <QProcess>
#include <QStringList>

#include <memory>

class ZEBCloudStore;
class ZEBDefaults;
class ZEBDistributedNotificationCenter;

// This Mac and Mac B, each a main-variant controller with an injected
// identity, registered in the store the app would use (the embedded SQLite
// file of the private home, or the server the settings name). This Mac keeps
// its lists in the real app-group suite, so a program started now finds it set
// up; it also takes in what the programs announce, as the app does.
class ZEBTestMacs
{
public:
    ZEBTestMacs();
    ~ZEBTestMacs();

    // Registers both Macs and lets this Mac see Mac B. False on failure.
    bool registerBoth();
    // Puts Mac B to sleep (status 2) as its own app would.
    bool putMacBToSleep();

    ZEBCloudController &thisMac() const { return *m_thisMac; }
    ZEBCloudController &macB() const { return *m_macB; }
    QString macBID() const;

    // Announcements seen on the session bus since the start.
    int announcements() const { return m_announcements; }
    // Requests in the store (all Download records), by link.
    QStringList storedRequestLinks() const;
    // What this Mac lists: unassigned links and links per Mac.
    QStringList unassignedLinks() const;
    QStringList linksFor(const QString &macID) const;

private:
    ZEBStaticHostIdentity m_thisIdentity;
    ZEBStaticHostIdentity m_macBIdentity;
    std::unique_ptr<ZEBCloudStore> m_thisStore;
    std::unique_ptr<ZEBCloudStore> m_macBStore;
    std::unique_ptr<ZEBCloudController> m_thisMac;
    std::unique_ptr<ZEBCloudController> m_macB;
    int m_announcements = 0;
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

// A program of the build run to its end with the test's environment.
struct ZEBTestProgramRun
{
    int exitCode = -1;
    bool finished = false;
    QByteArray standardOutput;
    QByteArray standardError;
};
ZEBTestProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs = 60000);

// Leaves the home as the app never ran in it: the main queue's last hops
// delivered, the settings forgotten and the settings and data folders (the
// store among them) gone. For the end of a case of a program that runs its
// cases in one process, and so in one home.
void forgetTheAppsHome();
