#pragma once

#include "platform/error/ZEBResult.h"

#include <QtCore/QString>

// Unpacks an update archive (zip only) into a fresh folder of mode 0700.
// Only regular files, folders and symbolic links whose target stays inside
// the unpacked tree are written; absolute names, ".." components, hard links,
// devices and FIFOs refuse the whole archive. Set-user-ID, set-group-ID and
// sticky bits are dropped, as are group and other write permissions. On a
// refusal or any error the folder is removed, so nothing half-unpacked stays.
class ZEBSafeZipExtractor
{
public:
    enum class Failure {
        CannotOpen, // the archive could not be opened as a zip
        Refused,    // a hostile or damaged entry, or a write that failed
    };
    using Result = ZEBResult<void, Failure>;

    // What an archive may unpack to. A damaged or mistaken archive must not
    // fill the disk: the defaults are a few times the largest update (the
    // app's bundle is some tens of megabytes in a few hundred entries).
    struct Limits
    {
        qint64 maxTotalBytes = qint64(512) * 1024 * 1024;
        qint64 maxEntries = 10000;
    };

    // Beyond either limit the archive is refused whole.
    static Result extract(const QString &zipPath, const QString &destinationFolder, const Limits &limits);
    static Result extract(const QString &zipPath, const QString &destinationFolder);

    // Whether a symbolic link stored at entryPath (relative, already
    // checked) pointing to target stays inside the tree. Only leading ".."
    // components are accepted, so a ".." can never step out of a link.
    static bool linkStaysInside(const QString &entryPath, const QString &target);
};
