#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// The user's Shortcuts: one folder each under
// $XDG_DATA_HOME/Corvane/Shortcuts/<name>/, holding an executable `run`, an
// optional `icon.png` and an optional `Info.json` {"acceptsInput": bool}.
//
// Running a Shortcut runs code, so only what the user alone could have put
// there counts: the Shortcuts folder must be this user's and private (it is
// made 0700 when missing); a Shortcut whose folder or `run` belongs to someone
// else or can be written by others is neither listed nor run. A name is one
// path component: anything with '/', NUL, or "." and ".." is not found.
class ZEBShortcutsBackend
{
public:
    // The default folder; a backend can be pointed elsewhere (tests).
    static QString defaultRootFolder();
    explicit ZEBShortcutsBackend(QString rootFolder = defaultRootFolder());

    QString rootFolder() const { return m_root; }

    // Names sorted case-insensitively (ties by code point); empty when the
    // folder is missing or not private.
    QStringList allShortcutNames() const;
    bool exists(const QString &name) const;
    // Whether the Shortcut takes input; nothing when there is no such Shortcut.
    std::optional<bool> acceptsInput(const QString &name) const;
    // The Shortcut's own picture (null when it has none); nothing when there
    // is no such Shortcut.
    std::optional<QImage> icon(const QString &name) const;
    // The program to start for a Shortcut, or empty when it may not be run.
    QString executablePath(const QString &name) const;

    static bool isValidName(const QString &name);

private:
    bool rootIsPrivate() const;
    // The Shortcut's folder when it is one the user alone controls.
    QString trustedFolder(const QString &name) const;

    QString m_root;
};
