/*
 * Builds the list behind an open-with menu and styles two kinds of menu item. A URL is first
 * mapped to a content type, which is the key for asking the application registry for the default
 * and for all handlers. The handlers are then joined by the mail program, sorted, filtered against
 * the secondary URL and this app, and turned into entries, with the default moved to the front
 * slot. Applications are compared by their desktop file throughout, as names need not be unique.
 */
#include "libraries/base/ZEBOpenWith.h"

#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "platform/workspace/ZEBApplicationRegistry.h"

#include <QAction>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QMimeDatabase>

#include <algorithm>

namespace {

// The content type the desktop registers handlers for; none when the URL
// names no kind of content.
std::optional<QString> contentTypeOf(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    // A file is keyed by its MIME type, any other link by its scheme: "mailto:a" gives
    // "x-scheme-handler/mailto".
    if (url.isLocalFile())
        return QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
    return QStringLiteral("x-scheme-handler/") + url.scheme().toLower();
}

QString nameOf(const ZEBApplicationInfo &app)
{
    if (!app.name.isEmpty())
        return app.name;
    // Only the last suffix is cut, so "org.example.Viewer.desktop" reads as "org.example.Viewer".
    return QFileInfo(app.desktopFile).completeBaseName();
}

bool isThisApp(const ZEBApplicationInfo &app, const QString &bundlePath)
{
    // Every string contains the empty one, so without the first test an unknown bundle path would
    // match all applications.
    return !bundlePath.isEmpty() && app.program.contains(bundlePath);
}

QIcon iconOf(const ZEBApplicationInfo &app)
{
    if (app.iconName.isEmpty())
        return QIcon();
    // An icon name may be a full path to an image or a name to look up in the icon theme.
    if (QFileInfo(app.iconName).isAbsolute())
        return QIcon(app.iconName);
    return QIcon::fromTheme(app.iconName);
}

bool containsApp(const QList<ZEBApplicationInfo> &list, const ZEBApplicationInfo &app)
{
    return std::any_of(list.begin(), list.end(), [&](const ZEBApplicationInfo &a) { return a.desktopFile == app.desktopFile; });
}

NSWorkspace::ApplicationEntry entryFor(const ZEBApplicationInfo &app)
{
    return {QUrl::fromLocalFile(app.desktopFile), nameOf(app), iconOf(app)};
}

} // namespace

QList<std::optional<NSWorkspace::ApplicationEntry>> NSWorkspace::urlsToAppsThatOpen(const QUrl &url,
                                                                                    const std::optional<QUrl> &secondaryURL,
                                                                                    bool excludeThisApp)
{
    const QString bundlePath = ZEBBundle::mainBundle().bundlePath();
    const auto defaultFor = [&](const QUrl &link) -> std::optional<ZEBApplicationInfo> {
        const auto type = contentTypeOf(link);
        if (!type)
            return std::nullopt;
        auto app = ZEBApplicationRegistry::defaultApplicationForType(*type);
        // Treating this app as no default leaves slot 0 empty instead of promoting another
        // application.
        if (app && excludeThisApp && isThisApp(*app, bundlePath))
            return std::nullopt;
        return app;
    };
    const std::optional<ZEBApplicationInfo> firstDefault = defaultFor(url);
    const std::optional<ZEBApplicationInfo> secondDefault = secondaryURL ? defaultFor(*secondaryURL) : std::nullopt;

    const auto firstType = contentTypeOf(url);
    if (!firstType)
        return {};
    QList<ZEBApplicationInfo> first = ZEBApplicationRegistry::applicationsForType(*firstType);
    // This must come before the mail program is added, which would otherwise make a list out of
    // nothing.
    if (first.isEmpty())
        return {};
    // Stays unset when there is no secondary URL or it has no content type; the loop below then
    // filters nothing by it.
    std::optional<QList<ZEBApplicationInfo>> second;
    if (secondaryURL) {
        if (const auto secondType = contentTypeOf(*secondaryURL)) {
            second = ZEBApplicationRegistry::applicationsForType(*secondType);
            if (second->isEmpty())
                return {};
        }
    }

    // The mail program is always offered, as a way to send the item on.
    const QUrl mailProbe(QStringLiteral("mailto:") + halvornSupportMailAddress());
    // The dereference holds because a mailto link always has a scheme and so a content type.
    if (const auto mail = ZEBApplicationRegistry::defaultApplicationForType(*contentTypeOf(mailProbe))) {
        if (!containsApp(first, *mail)) {
            first << *mail;
            // Without this the filter on the second list would drop the mail program just added to
            // the first.
            if (second && !containsApp(*second, *mail))
                *second << *mail;
        }
    }

    // Applications with equal names keep the order in which they were gathered.
    std::stable_sort(first.begin(), first.end(), [](const ZEBApplicationInfo &a, const ZEBApplicationInfo &b) {
        return QString::compare(nameOf(a), nameOf(b), Qt::CaseInsensitive) < 0;
    });

    // Slot 0 exists from the start, so callers can tell the default from the rest even when it is
    // empty.
    QList<std::optional<ApplicationEntry>> result{std::nullopt};
    for (const ZEBApplicationInfo &app : first) {
        if (excludeThisApp && isThisApp(app, bundlePath))
            continue;
        // If A is the default for the first URL and B for the second, neither takes the slot; A is
        // then listed among the others if it also opens the second.
        if (firstDefault && firstDefault->desktopFile == app.desktopFile
            && (!secondaryURL || (secondDefault && secondDefault->desktopFile == firstDefault->desktopFile))) {
            result[0] = entryFor(app);
            continue;
        }
        if (second && !containsApp(*second, app))
            continue;
        result << entryFor(app);
    }
    return result;
}

void NSMenuItem::useStandardAttributedTitle(QAction &item)
{
    QFont font = QGuiApplication::font();
    font.setBold(true);
    // The small system size: two points under the standard one.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(1.0, font.pointSizeF() - 2));
    item.setFont(font);
}

QAction *NSMenuItem::emptySeparator(QObject *parent)
{
    // Without a parent the caller owns the action and must delete it.
    auto *item = new QAction(QStringLiteral("  "), parent);
    QFont font = QGuiApplication::font();
    font.setBold(true);
    font.setPointSizeF(1);
    item->setFont(font);
    item->setShortcut(QKeySequence());
    item->setEnabled(false);
    return item;
}
