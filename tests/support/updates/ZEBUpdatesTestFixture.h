#pragma once

#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/updater/UpdateHandOff.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include "ZEBTestHttpServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

// Remembers the versions handed to the updater instead of starting one.
class ZEBRecordingUpdateHandOff : public UpdateHandOff
{
public:
    void performUpdate(const QString &version) override { versions.append(version); }
    QStringList versions;
};

// Holds requests on the server's connection threads until released, so a
// test can look at the state while a request is in flight.
class ZEBRequestGate
{
public:
    void close();
    void open();
    void waitWhileClosed();
    int waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_closed = false;
    int m_waiting = 0;
};

// The host set up as the app does it ("CRVNMC", scheme "zebcrvnmac"), the
// feed endpoint on the loopback server, running version 2.1 (build 210), the
// virtual clock installed, and all update state forgotten.
class ZEBUpdatesTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    static QByteArray feedPath() { return QByteArrayLiteral("/feed/CRVNMC"); }
    static QByteArray notesPath(const QString &version) { return "/feed/CRVNMC/" + version.toUtf8() + '/'; }

    // {"vers": [...], "latestFS": size}
    static QByteArray feedJSON(const QStringList &vers, const QJsonValue &latestFS = QJsonValue(5242880));
    static QString vers(const QString &version, const QString &build = QStringLiteral("1"), bool isPublic = true);
    void serveFeed(const QStringList &versEntries, const QJsonValue &latestFS = QJsonValue(5242880));
    void serveNotes(const QString &version, const QJsonArray &notes);

    // A release note in the server's format with every required member.
    static QJsonObject noteJSON(const QString &version, const QString &build = QStringLiteral("1"), int isPublic = 1,
                                int automatic = 0);
    static QJsonObject changeJSON(const QString &text, const QString &build = QStringLiteral("1"));

    // Runs the feed check / notes load and waits (in real time, for the
    // server) until it answered.
    struct FeedAnswer {
        bool answered = false;
        std::optional<AvailableVersions> newer;
        std::optional<quint64> size;
    };
    FeedAnswer check(const QString &running = QStringLiteral("2.1"));
    struct NotesAnswer {
        bool answered = false;
        std::optional<QList<UpdateInfo>> notes;
    };
    NotesAnswer load(const QString &version, bool isInternalRecall = false,
                     std::optional<QString> callingVersion = std::nullopt);

    bool waitFor(const std::function<bool()> &pred, int timeoutMs = 10000);

    ZEBVirtualClock clock{QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC)};
    ZEBTestHttpServer server;
    ZEBRecordingUpdateHandOff handOff;
};
