// The shared request lists' file as a damaged disk or another program could
// leave it: it is opened, read whole and incrementally, and written to.

#include "platform/requests/ZEBSharedRequestStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

const QString &folder()
{
    static QTemporaryDir home;
    static const QString path = home.filePath(QStringLiteral("group"));
    if (!home.isValid())
        std::abort();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QDir(folder()).removeRecursively();
    QDir().mkpath(folder());
    QFile file(QDir(folder()).filePath(ZEBSharedRequestStore::fileName));
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    ZEBSharedRequestStore store(folder(), 0);
    std::vector<ZEBSharedRequestStore::Row> rows;
    qint64 sequence = 0;
    store.load(rows, sequence);
    qint64 from = 0;
    store.readAfter(from, rows);
    store.write(sequence, {{QStringLiteral("unassignedDownloads"), QString(), QStringLiteral("r"), QByteArray("x"), 0}});
    bool imported = false;
    store.importOnce([] { return std::vector<ZEBSharedRequestStore::Row>{}; }, &imported);
    return 0;
}
