#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Makes the desktop know an app that ships as one folder: at each start the
// running bundle writes, under the user's XDG data folder, its desktop
// entries, the file type of its rules files, the bus activation of its
// intents service and its icons, and becomes the default handler of its own
// link scheme. The files are made from templates the bundle carries (the
// same ones an installation fills in), and only what differs is rewritten,
// so a moved bundle points the desktop at its new place.
class ZEBDesktopRegistration
{
public:
    explicit ZEBDesktopRegistration(QString bundlePath);

    // False when some file could not be written (each failure is logged).
    bool refresh();

    // The files the last refresh() wrote, relative to the data folder.
    QStringList written() const { return m_written; }
    // Whether the last refresh() left the files to an installation that
    // already registers this very bundle for every user.
    bool leftToSystem() const { return m_leftToSystem; }

    // The template values for a bundle at `bundlePath`.
    static QHash<QString, QString> templateValues(const QString &bundlePath);
    // `text` with every @NAME@ of `values` filled in.
    static QString fillTemplate(QString text, const QHash<QString, QString> &values);
    // A program path as the first word of a D-Bus activation Exec line, which
    // the bus unescapes once and then splits the way a shell does; empty for
    // a path no such line can hold.
    static QString busExecArgument(const QString &path);

private:
    bool writeIfChanged(const QString &relativePath, const QByteArray &bytes);
    bool installedForEveryUser() const;
    // Runs `tool` on a data subfolder when its index is missing or older
    // than one of the sources (relative to the data folder).
    bool refreshCache(const QString &tool, const QString &folder, const QString &cacheName, const QStringList &sources);
    void reloadBusServices();
    bool becomeSchemeHandler();

    QString m_bundle;
    QString m_dataHome;
    QStringList m_written;
    bool m_leftToSystem = false;
};
