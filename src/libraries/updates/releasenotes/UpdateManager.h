#pragma once

#include "libraries/updates/releasenotes/AvailableVersion.h"
#include "libraries/updates/releasenotes/UpdateInfo.h"
#include "platform/error/ZEBError.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The versions the maker publishes and their release notes: the update feed,
// the release-notes loader and their in-memory state. Static members only;
// everything runs on the main thread.
class UpdateManager
{
public:
    using UpdateInfo = ::UpdateInfo;

    // Domain of the reasons kept in lastFeedError() / lastVersionInfoError().
    static const QString errorDomain;
    enum ErrorCode {
        transportFailure = 1,  // no HTTP answer (refused, timed out, cut off)
        endpointRefused = 2,   // the endpoint is neither https nor http to this machine
        notJSON = 3,           // the body is no JSON document (an HTML page, truncated text)
        wrongShape = 4,        // JSON, but not the members and types expected
        badFeedEntry = 5,      // a "vers" text that cannot be read
        badFileSize = 6,       // a negative "latestFS"
        badVersion = 7,        // a version text that is not dot-separated decimal numbers
        badNote = 8,           // a release note refused by its decoding rules
        noApplicationID = 9,   // the host set up no application identifier
    };

    // Standard-defaults key of the feed endpoint's base address.
    static const QString defaults_UpdateFeedBaseURL;
    // The maker's endpoint, registered as that key's default.
    static const QString defaultUpdateFeedBaseURL;

    using FeedCompletion = std::function<void(std::optional<AvailableVersions> newer, std::optional<quint64> fileSize)>;
    using NotesCompletion = std::function<void(std::optional<QList<UpdateInfo>> notes)>;

    // The public feed entries newer than currentVersion and the newest
    // download's size; both absent when the check failed. The completion runs
    // once on the main thread: at once when the hour-old answer is reused.
    static void checkForUpdates(const QString &currentVersion, FeedCompletion completion);

    // The release notes of `version` (or of the range up to callingVersion).
    // Absent = could not be loaded; empty = there are none. Synchronous when
    // the cache answers.
    static void loadVersionInfo(const QString &version, const std::optional<QString> &callingVersion,
                                bool isInternalRecall, NotesCompletion completion);

    // Loads the notes of `version` and lets the What's New window decide
    // whether to show them (the completion gets true when it did).
    static void showReleaseNotes(const QString &version, bool onlyIfAutomaticBitSet,
                                 std::function<void(bool)> completion);

    // Hands the version to the updater (see UpdateHandOff); beeps when no
    // updater is installed.
    static void performUpdate(const QString &version);

    // Whether requests may go to this base address: https, or http to this
    // machine only.
    static bool isAllowedEndpoint(const QUrl &url);

    // The endpoint: base address + "/" + application identifier; empty
    // before the first request.
    static QUrl feedURL();
    static AvailableVersions feedVersions();
    static AvailableVersions availableVersions();
    static std::optional<AvailableVersions> lastKnownAvailableUpdates();
    static quint64 lastKnownFileSize();
    static double lastFeedRequestTime();
    static bool isFetchingFeed();

    static QMap<QString, UpdateInfo> _versionInfo();
    static QMap<QString, UpdateInfo> versionInfo();

    // Why the last feed read or notes load failed (null after a success).
    static ZEBError lastFeedError();
    static ZEBError lastVersionInfoError();

    // Major, minor and patch of a version text: patch only with exactly
    // three parts; nullopt when the first two (or the third of three) are not
    // decimal numbers.
    struct VersionTriple {
        qint64 major = 0, minor = 0, patch = 0;
        auto operator<=>(const VersionTriple &) const = default;
    };
    static std::optional<VersionTriple> versionTriple(const QString &version);

    // Forgets all state, including the application identifier (tests).
    static void resetForTesting();

private:
    UpdateManager() = delete;
};
