#pragma once

#include <QString>

#include <functional>

namespace ZEBTestSupport {

// Runs the Qt event loop until pred() is true or timeoutMs of real time pass.
// For waiting on real I/O (sockets, threads, processes), never on delays:
// delays run on ZEBVirtualClock.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 10000);

// Delivers pending main-queue hops.
void drainMainQueue();

// The folder holding the test fixtures copied from tests/support/data.
QString fixturePath(const QString &relative);

} // namespace ZEBTestSupport
