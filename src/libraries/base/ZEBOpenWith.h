#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QAction;

// The applications that can open a link or a file, as an open-with menu
// shows them.
namespace NSWorkspace {

struct ApplicationEntry
{
    QUrl appURL;      // the application's .desktop file
    QString appName;  // its display name
    std::optional<QIcon> icon;
};

// Element 0 is the default application's slot (empty when the default is
// left out, unknown, or not among the applications listed for `url`; with a
// `secondaryURL`, only an application that is the default for both takes it).
// The other elements are the remaining applications for `url` (and, when
// given, also for `secondaryURL`) plus the default mail program, sorted by
// name without regard to case. An empty list when no application opens
// `url`, or none opens `secondaryURL`. With `excludeThisApp`, applications
// whose program lies in this app's bundle are left out.
QList<std::optional<ApplicationEntry>> urlsToAppsThatOpen(const QUrl &url, const std::optional<QUrl> &secondaryURL,
                                                           bool excludeThisApp);

} // namespace NSWorkspace

namespace NSMenuItem {

// Sets the item's text in the bold system font at the small size.
void useStandardAttributedTitle(QAction &item);
// A disabled thin spacer ("  " in a 1-point bold font) between groups.
QAction *emptySeparator(QObject *parent = nullptr);

} // namespace NSMenuItem
