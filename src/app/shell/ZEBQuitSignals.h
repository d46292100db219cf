#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a quit request on the main loop. The signal
// handler only writes a byte into a pipe; the main loop reads it, so the quit
// runs the same protocol as the menu's Quit.
class ZEBQuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit ZEBQuitSignals(QObject *parent = nullptr);
    ~ZEBQuitSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void quitRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
