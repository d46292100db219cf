#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The [Desktop Entry] group of a .desktop file, as far as launching it with a
// link or a file needs it.
class ZEBDesktopEntry
{
public:
    // Nothing when the file cannot be read or has no [Desktop Entry] group.
    static std::optional<ZEBDesktopEntry> load(const QString &path);
    static std::optional<ZEBDesktopEntry> fromText(const QString &text, const QString &path = {});

    QString path() const { return m_path; }
    QString type() const { return m_type; }
    QString name() const { return m_name; }
    QString exec() const { return m_exec; }
    QString icon() const { return m_icon; }
    QString workingDirectory() const { return m_workingDirectory; }
    bool isApplication() const { return m_type == QLatin1String("Application") && !m_exec.isEmpty(); }

    // The argv that opens these URLs: Exec split into arguments by its quoting
    // rules and its field codes replaced, each URL or path one whole argument.
    // Local files go in as paths for %f/%F and as file: URLs for %u/%U.
    // Inside a quoted argument a value is quoted for the shell (the argument
    // may well be a script for sh -c). Empty when Exec is malformed or puts a
    // value where no quoting could keep it plain text (logged).
    QStringList commandForURLs(const QList<QUrl> &urls) const;

    // Whether Exec has a place for a link or file (%f, %F, %u or %U).
    bool acceptsURLs() const;

    // Splits an Exec value (string escapes already undone) into arguments;
    // nothing for an unterminated quote or a stray escape.
    static std::optional<QStringList> splitExec(const QString &exec);

    // A program path as the first argument of an Exec value: as it stands
    // when none of its characters is reserved, else quoted; escaped for the
    // file either way, so no character of the path can split or expand.
    static QString execArgument(const QString &path);
    // A string value written out with the escapes every desktop-file value
    // needs, so a line break or backslash in it stays part of the value.
    static QString escapeValue(const QString &value);

private:
    QString m_path;
    QString m_type;
    QString m_name;
    QString m_exec;
    QString m_icon;
    QString m_workingDirectory;
};
