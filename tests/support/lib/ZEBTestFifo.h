#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe for tests of code that must never wait on one. Should the code
// under test block opening or reading it anyway, a watchdog opens the writing
// end after `seconds` and closes it, which ends the blocked open or read, so
// the test fails on its timing instead of hanging the suite.
class ZEBTestFifo
{
public:
    explicit ZEBTestFifo(const QString &path, int seconds = 10) : m_path(QFile::encodeName(path))
    {
        m_created = ::mkfifo(m_path.constData(), 0600) == 0;
        m_watchdog = std::thread([this, seconds] {
            std::unique_lock lock(m_mutex);
            if (m_condition.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_done; }))
                return;
            m_released = true;
            // Retried until a reader is there: the blocked open may come late.
            while (!m_done) {
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                    break;
                }
                m_condition.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; });
            }
        });
    }
    ~ZEBTestFifo()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_condition.notify_all();
        m_watchdog.join();
        ::unlink(m_path.constData());
    }
    bool created() const { return m_created; }
    // True once the watchdog had to free a blocked reader.
    bool releasedABlockedReader() const { return m_released; }

private:
    QByteArray m_path;
    bool m_created = false;
    std::atomic<bool> m_released{false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_done = false;
    std::thread m_watchdog;
};
