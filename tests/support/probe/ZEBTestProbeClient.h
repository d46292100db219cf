#pragma once

#include <QString>

// Talks to the probe (ZEBTestProbe.cpp) inside a program under test.
class ZEBTestProbeClient
{
public:
    // The library to put into LD_PRELOAD.
    static QString library() { return QStringLiteral(CORVANE_TEST_PROBE); }

    explicit ZEBTestProbeClient(QString socketPath) : m_socketPath(std::move(socketPath)) {}
    QString socketPath() const { return m_socketPath; }

    // One request and its answer; empty when the program did not answer.
    QString ask(const QString &request) const;
    // Whether a visible top-level window of that class or object name (or "Class:objectName") shows.
    bool showsWindow(const QString &classOrName) const;
    // Waits (in real time) until the named button or action can be clicked, and clicks it.
    bool click(const QString &name, int timeoutMs = 30000) const;

private:
    QString m_socketPath;
};
