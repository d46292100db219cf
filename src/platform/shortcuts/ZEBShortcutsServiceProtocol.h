#pragma once

#include "CorvaneBuildConfig.h"

#include <QStandardPaths>
#include <QString>

// What the app and the Shortcuts service agree on. Operations travel by these
// names; arguments and replies are CBOR arrays in the order of the names'
// keywords. An absent value is CBOR undefined, a placeholder in a list CBOR
// null. Replies:
//   shortcutsWithIcons:withAcceptsInput:withReply:             [[bytes...]]
//   updateShortcutsWithNames:withIcon:andInputStatus:withReply: [[bytes|null...]|undefined, [bool|null...]|undefined]
//   runShortcutWithName:withInput:reply:                       [bool]
//     arguments [name, text|undefined, file bookmark bytes|undefined]: a
//     Shortcut gets a file only from the third argument, never from the text.
//   shortcutExistsWithName:reply:                              [bool]
//   singleIconOfShortcutWithName:reply:                        [bytes|undefined]
//   terminateWithNoReply                                       (none)
namespace ZEBShortcutsServiceProtocol {

inline QString serviceName()
{
    return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".CorvaneShortcutsService");
}

// The folder the service lists the user's Shortcuts from (one folder each).
inline QString shortcutsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Corvane/Shortcuts");
}

inline const QString shortcutsWithIcons = QStringLiteral("shortcutsWithIcons:withAcceptsInput:withReply:");
inline const QString updateShortcutsWithNames =
    QStringLiteral("updateShortcutsWithNames:withIcon:andInputStatus:withReply:");
inline const QString runShortcutWithName = QStringLiteral("runShortcutWithName:withInput:reply:");
inline const QString shortcutExistsWithName = QStringLiteral("shortcutExistsWithName:reply:");
inline const QString singleIconOfShortcutWithName = QStringLiteral("singleIconOfShortcutWithName:reply:");
inline const QString terminateWithNoReply = QStringLiteral("terminateWithNoReply");

// Runs may take the service's whole run limit; the client waits a little
// longer so the service's own verdict wins.
constexpr double runLimitSeconds = 21600;
constexpr double runTimeoutSeconds = runLimitSeconds + 120;
constexpr double listTimeoutSeconds = 30;
constexpr double iconTimeoutSeconds = 30;

} // namespace ZEBShortcutsServiceProtocol
