#pragma once

#include <QHash>
#include <QString>

#include <optional>

// The key that carries a relaunch reason from the app to the relaunch helper
// and on to the relaunched app (app-group defaults).
extern const QString groupdefaults_RelaunchReason;

namespace NSApplication {

// Why the app restarts. Any text; the empty one means no relaunch.
struct RelaunchReason
{
    QString rawValue;

    static RelaunchReason unsupported() { return {}; }
    static RelaunchReason relaunch() { return {QStringLiteral("relaunch")}; }
    bool operator==(const RelaunchReason &other) const = default;
};

enum class RelaunchError {
    respawndNotFound,      // no respawnd.app in the app's executable folder
    respawndNotExecutable, // it is there but its program cannot run
    respawndDidNotLaunch,  // the helper did not take the reason within 5 s
};

// Hands the reason to the relaunch helper, starts it and waits (up to 5 s,
// turning the event loop in 0.125-s slices) until it took the reason. The
// helper then asks this app to quit and opens it again; the caller does not
// quit by itself. Nothing on success.
std::optional<RelaunchError> relaunch(const RelaunchReason &reason);

} // namespace NSApplication

inline size_t qHash(const NSApplication::RelaunchReason &reason, size_t seed = 0)
{
    return qHash(reason.rawValue, seed);
}
