#pragma once

#include <QString>

#include <functional>

class ZEBVirtualClock;

namespace ZEBTestSupport {

// Runs the Qt event loop until pred() is true or timeoutMs of real time pass.
// For waiting on real I/O (sockets, threads, processes), never on delays:
// delays run on ZEBVirtualClock.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 10000);

// waitUntil() for code that races its own delays against a real process
// (WebEngine, a server, a child): the virtual clock follows real time while
// it waits and never runs ahead of it, so a delay falls due no earlier than
// it would for real, however slowly the machine runs.
bool waitUntilInRealTime(ZEBVirtualClock &clock, const std::function<bool()> &pred, int timeoutMs = 10000);

// Sets the sandbox-free, quiet WebEngine environment and the shared GL
// context attribute. WebEngine reads both once, before QApplication exists,
// so a test program calls this from a static initialiser; the Makefile exports
// the same variables for `make test`, this covers running a program by hand.
bool prepareWebEngine();

// Delivers pending main-queue hops.
void drainMainQueue();

// The folder holding the test fixtures copied from tests/support/data.
QString fixturePath(const QString &relative);

} // namespace ZEBTestSupport
