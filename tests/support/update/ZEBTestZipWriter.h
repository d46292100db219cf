#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

// Writes a stored (uncompressed) zip with Unix attributes exactly as given:
// any name, any file type bits. Real zip tools refuse to make most hostile
// archives, so the tests make their own.
struct ZEBTestZipEntry
{
    QByteArray name;
    QByteArray data; // file contents, or the target of a symbolic link
    quint32 mode;    // full st_mode, type bits included (e.g. 0100644)
};

QByteArray zebTestZip(const QList<ZEBTestZipEntry> &entries);
