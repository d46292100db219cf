// The records of placeholder files and of partial copies, as a damaged disk
// could leave them, read the way the engine reads them at start. Nothing is
// removed on their word here: every entry is claimed, and only copies of this
// app's own name form could go, in a private folder of the fuzzer's.

#include "downloads/ZEBFinishedFile.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBPlaceholderFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QString recordsFolder()
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        std::abort();
    return folder.path();
}

void write(const QString &name, const uint8_t *bytes, size_t size)
{
    QFile file(recordsFolder() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(bytes), qint64(size));
}

} // namespace

// The places of the app's commons these readers use, inside the fuzzer's
// own folder.
QUrl ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(const QString &recordID)
{
    return QUrl::fromLocalFile(recordsFolder() + QLatin1Char('/') + recordID);
}

QUrl ZEBCorvaneCommons::URLForNewFileWithFilename(const QString &filename, const QUrl &)
{
    return QUrl::fromLocalFile(recordsFolder() + QLatin1Char('/') + filename);
}

QUrl ZEBCorvaneCommons::candidateForNewFile(const QString &filename, const QUrl &, qint64 n)
{
    const QString name = n > 1 ? QStringLiteral("%1-%2").arg(filename).arg(n) : filename;
    return QUrl::fromLocalFile(recordsFolder() + QLatin1Char('/') + name);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
#if defined(CORVANE_FUZZ_PLACEHOLDERS)
    write(QStringLiteral("Placeholders.cbor"), bytes, size);
    (void)ZEBPlaceholderFiles::untouchedPlaceholder(QStringLiteral("probe"));
    ZEBPlaceholderFiles::sweep([](const QString &, const QString &) { return true; });
#else
    write(QStringLiteral("PartialCopies.cbor"), bytes, size);
    ZEBFinishedFile::removeLeftOverCopies({});
#endif
    return 0;
}
