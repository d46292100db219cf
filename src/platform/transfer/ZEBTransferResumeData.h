#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// What an interrupted transfer needs to go on where it stopped: the link it
// was loading (after redirects), the partial file in the transfer folder, how
// many bytes of it are good, and the strong validator that lets the server
// confirm (If-Range) that the resource did not change. Serialised as JSON.
struct ZEBTransferResumeData {
    QUrl url;
    QUrl originalURL;
    QString partialPath;
    qint64 bytes = 0;
    qint64 expectedBytes = -1;
    QByteArray etag;          // a strong entity tag, with its quotes; empty when none
    QByteArray lastModified;  // an HTTP date that is a strong validator; empty when none
    QString suggestedFilename;
    // A checkpoint written while the transfer runs: the good bytes are those
    // the partial file holds when it is taken up again (a process killed
    // mid-write leaves no torn write behind), not `bytes`.
    bool bytesOnDisk = false;

    QByteArray encoded() const;
    // Nothing when the data is not a resume record of ours or names a partial
    // file outside partialFolder.
    static std::optional<ZEBTransferResumeData> decode(const QByteArray &data, const QString &partialFolder);

    // Replaces `path` with `data` in one step (write to a temporary beside it,
    // then rename), private to the user.
    static bool writeAtomically(const QByteArray &data, const QString &path);
    // The same for a transfer that a full disk or a quota stopped, whose
    // record may find no room either: when it does not fit, the last
    // roomForRecord bytes of its partial file (in partialFolder) are given
    // back, to be loaded again, and the record of the rest is written.
    static bool writeMakingRoom(const QByteArray &data, const QString &path, const QString &partialFolder);
    static constexpr qint64 roomForRecord = 1024 * 1024;
};
