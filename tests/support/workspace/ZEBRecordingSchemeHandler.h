#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

// The desktop's default application for the given link schemes, in this
// test's own home (XDG_DATA_HOME and XDG_CONFIG_HOME): a script that writes
// each run's arguments, one a line, to a file of its own. What the program
// hands to the desktop's handlers is then read back as the runs it made.
class ZEBRecordingSchemeHandler
{
public:
    ZEBRecordingSchemeHandler(const QString &folder, const QStringList &schemes)
        : m_record(folder + QStringLiteral("/handled"))
    {
        QDir().mkpath(m_record);
        const QString handler = folder + QStringLiteral("/handler");
        // Written aside and renamed, so a run's file is whole once it exists.
        write(handler, "#!/bin/sh\nf=\"" + QFile::encodeName(m_record)
                           + "/$$\"\nprintf '%s\\n' \"$@\" > \"$f.part\" && mv \"$f.part\" \"$f\"\n");
        QFile::setPermissions(handler, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QByteArray types, defaults = "[Default Applications]\n";
        for (const QString &scheme : schemes) {
            types += "x-scheme-handler/" + scheme.toUtf8() + ";";
            defaults += "x-scheme-handler/" + scheme.toUtf8() + "=zeb-link-recorder.desktop\n";
        }
        const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        QDir().mkpath(apps);
        write(apps + QStringLiteral("/zeb-link-recorder.desktop"),
              "[Desktop Entry]\nType=Application\nName=Link Recorder\nExec=" + QFile::encodeName(handler) + " %u\nMimeType="
                  + types + "\n");
        QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
        write(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"), defaults);
    }

    // Each finished run's arguments, one a line, sorted.
    QStringList runs() const
    {
        QStringList found;
        for (const QFileInfo &file : QDir(m_record).entryInfoList(QDir::Files)) {
            QFile run(file.filePath());
            if (file.suffix() != QLatin1String("part") && run.open(QIODevice::ReadOnly))
                found << QString::fromUtf8(run.readAll());
        }
        found.sort();
        return found;
    }

private:
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }

    QString m_record;
};
