#pragma once

#include "model/ZEBDeviceType.h"
#include "platform/links/ZEBLinkSchemes.h"

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <Qt>

#include <functional>

class QMimeData;
class ZEBCookieStorage;
class ZEBDefaults;
class ZEBDispatchQueue;
class ZEBUndoManager;

// Class-level helpers shared by the app and its extensions: app-group defaults
// and cookies, the download folder and free file names, resume files, queues,
// formatters, the main windows' undo manager, modifier keys, link checks and
// device types. The widget helpers live in model/gui.
class ZEBCorvaneCommons
{
public:
    ZEBCorvaneCommons() = delete;

    // Standard-defaults key of the chosen download folder (bookmark data).
    static inline const QString downloadLocationKey = QStringLiteral("downloadLocation");

    static ZEBDefaults &userDefaults();
    static ZEBCookieStorage &cookieStorage();

    // The chosen folder while it resolves and is readable and writable, else the standard one.
    static QUrl downloadFolderURL();
    // "Corvane" in the Downloads folder, else in Documents; never a shared temporary folder.
    static QUrl standardDownloadFolderURL();
    static void setDownloadFolderURL(const QUrl &folder);

    // A location in `folder` where nothing exists yet, for a name that may come
    // from outside: the name is reduced to one safe component first, and the
    // result always lies directly inside the folder. "a.tar.gz" taken gives
    // "a.tar-2.gz", then "a.tar-3.gz".
    static QUrl URLForNewFileWithFilename(const QString &filename, const QUrl &folder);
    // The form number `n` of that name in the folder (1: the name itself,
    // then -2, -3, ...), without looking whether it is free; empty when the
    // folder is not local. Safe on any thread.
    static QUrl candidateForNewFile(const QString &filename, const QUrl &folder, qint64 n);
    // The name a link's file would have (magnet "dn=", else the decoded last
    // path component), unsanitised; null for no link.
    static QString filenameOfDownloadURL(const QUrl &url);
    // "<id>.crvstmp" in the caches folder; an identifier that is not a plain
    // record name is replaced by its SHA-256 so it can never leave that folder.
    static QUrl resumeDataFileURLForDownloadWithID(const QString &recordID);
    // The folder of every download's resume record (made 0700 if missing).
    static QString resumeDataFolder();

    static ZEBDispatchQueue &utilitySerialQueue();
    static ZEBDispatchQueue &utilityConcurrentQueue();

    static QString stringFromDate(const QDateTime &date);
    static QString stringFromCount(qint64 count);
    // File-style byte count in KB to TB; negative counts show as 0.
    static QString localizedStringFromBytes(qint64 bytes);

    // The undo manager of the main windows; nullptr in the extensions.
    static ZEBUndoManager *mainWindowUndoManager();
    // Called first thing by the extensions' entry points.
    static void setRunsInExtension(bool runsInExtension);
    static bool runsInExtension();

    // The keys that stand for the app's three modifier roles, here and
    // nowhere else: "command" is Ctrl (every menu shortcut), "option" is Alt
    // (the wider form of an action, alternate menu titles), "control" is
    // Meta (a click with it is the secondary click that opens a row's menu).
    static constexpr Qt::KeyboardModifier commandKey = Qt::ControlModifier;
    static constexpr Qt::KeyboardModifier optionKey = Qt::AltModifier;
    static constexpr Qt::KeyboardModifier controlKey = Qt::MetaModifier;
    // A click that opens a row's menu: the control key without Shift or the command key.
    static bool isControlClick(Qt::KeyboardModifiers modifiers);

    static bool onlyOptionPressed();
    static bool onlyShiftPressed();
    static bool onlyControlPressed();
    // Replaces where modifier keys are read from (tests); an empty function restores it.
    static void setModifierSourceForTesting(std::function<Qt::KeyboardModifiers()> source);
    // The system alert sound; the widget layer installs the player.
    static void playAlertSound();
    static void setAlertSoundHandler(std::function<void()> handler);

    // Launch at login through the desktop's autostart entry. In the extensions
    // nothing is switched and the answer is always false.
    static void setAppShouldLaunchAtLogin(bool launchAtLogin);
    static bool appShouldLaunchAtLogin();

    static double animationDurationRespectingModifier(bool respectModifier);
    static double shortAnimationDurationRespectingModifier(bool respectModifier);

    // A link the app can use: longer than 6 characters, no white space, parses
    // with a scheme, http(s)/ftp links with a host, contains "." and ":", not file:,
    // and taken by the link policy (ZEBLinkSchemes: no refused scheme, not the
    // app's own, not longer than a link is stored whole).
    static bool URLStringIsValid(const QString &text);
    // Percent-encodes what is outside the link character set, keeping valid
    // %XX triplets and the first "#", so an already-encoded link stays the same link.
    static QString _escapedURLStringFromString(const QString &text);
    // The lines of a text that may each hold a link, trimmed, empty ones left
    // out: a text of several lines holds several links, never one joined link.
    static QStringList linkLinesOfText(const QString &text);
    // The first usable link among the offered types, taken in the order the
    // source offers them (uri-list entries, Mozilla URL text, plain text);
    // of a text, its first line that is one. Never a file link.
    static QUrl URLOnPasteboard(const QMimeData *mimeData);
    // One line of a pasted or dropped text and what became of it: its link
    // when it is one the app takes, else why not.
    struct LinkLine
    {
        QString text;
        QUrl link; // empty when not taken
        ZEBLinkSchemes::Refusal refusal = ZEBLinkSchemes::Refusal::NotALink;
    };
    // The one reading of a link text, whichever way it comes in (typed,
    // pasted, dropped, a launch's arguments, an internet-location file, the
    // share tool, the intents): escaped as _escapedURLStringFromString does,
    // judged by URLStringIsValid, and a host whose last label is a number
    // read as an IPv4 address, written out in full ("0x7f.1" is 127.0.0.1);
    // one that is no valid address ("1.2.3.4.5") is no link.
    static LinkLine linkLineOfText(const QString &text);
    // Every line of the type that gives URLOnPasteboard its link, in order,
    // judged; without a usable link anywhere, the lines of the first type
    // that has any, so that the caller can say why none was taken.
    static QList<LinkLine> linkLinesOnPasteboard(const QMimeData *mimeData);
    // Every usable link of the type that gives URLOnPasteboard its link, in
    // order: what was left out when only the first one is taken.
    static QList<QUrl> URLsOnPasteboard(const QMimeData *mimeData);
    // The display name of an application (.desktop entry, or an executable).
    static QString nameForAppAtURL(const QUrl &appURL);

    // Backs up the rules that name an application, wipes every default, synced
    // key-value and cookie, and ends the process with status 0 (it does not
    // return). Defined in corvane_model_reset: it needs the rules and the store.
    static void resetAppAndQuit();

    static QString UTIOfDeviceType(quint64 deviceType);
    static ZEBDeviceType deviceTypeForModelString(const QString &modelString);
    // Replaces the model table (tests); an empty path restores the bundled one.
    static void setModelTablePathForTesting(const QString &path);
};
