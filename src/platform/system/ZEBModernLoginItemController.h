#pragma once

#include <QString>

// Launch at login through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<app id>.desktop).
class ZEBModernLoginItemController
{
public:
    // Standard-defaults flag: the one-time move to this mechanism has run.
    static inline const QString migrationDefaultsKey =
        QStringLiteral("atHalvornCorvane-DidActivateModernLoginMechanism");

    // Runs once per installation. There is no older login launcher on this
    // platform, so the move only records that it happened.
    static void migrateToNewMechanismIfNecessary();

    static QString autostartFilePath();
    // The program the entry starts; the running program unless set (tests).
    static void setExecutablePathForTesting(const QString &path);

    bool isEnabled() const;
    // True when the entry now is as asked.
    bool setEnabled(bool enabled);
    // An enabled entry is pointed at the running program again when the app
    // was moved (an update swaps the bundle); true when it was rewritten.
    bool followExecutable();
};
