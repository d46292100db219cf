#pragma once

#include <QUrl>
#include <QVariantMap>

#include <optional>

// The app's single door to the maker's libraries: it describes the app to
// them, has the settings registered before any window reads one, and starts
// their launch-time work.
class ZEBLibraryIntegration
{
public:
    // The nineteen settings the program registers (the bridge adds the
    // twentieth, the automatic update check), in registration order.
    static QVariantMap programDefaults();

    // Forces automatic update checks on, describes the app to the libraries
    // and registers every default in the standard defaults.
    static void initializeWithDefaults(const std::optional<QVariantMap> &defaults,
                                       const std::optional<QVariantMap> &groupDefaults);
    // Starts the daily update check and the delegate's second launch half;
    // runs once per process, whoever calls it again.
    static void finishLaunchSetup();

    // The "whatsnew" host of the app's own link scheme: taken and dropped.
    static void handleWhatsNewLink(const QUrl &url);
    // The app never asks for a store review.
    static void askForReview() {}
    static bool canGiveTips() { return true; }
    // The About window, without an accessory of the app's own.
    static void showAbout();

    // Tests start a fresh process state.
    static void resetForTesting();

private:
    ZEBLibraryIntegration() = delete;
};
