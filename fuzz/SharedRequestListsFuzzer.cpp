// The shared request lists' file as a damaged disk or another program could
// leave it: it is opened, checked, set aside and salvaged when it is not
// whole, read whole and incrementally, written to and taken rows out of, by
// this program and by a second one that had it open before.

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
    ZEBSharedRequestStore other(folder(), 0);
    std::vector<ZEBSharedRequestStore::Row> rows;
    qint64 sequence = 0;
    (void)store.load(rows, sequence, {}, {QStringLiteral("deletedDownloads")});
    qint64 from = 0;
    (void)store.readAfter(from, rows);
    (void)store.write(sequence, {{QStringLiteral("unassignedDownloads"), QString(), QStringLiteral("r"), QByteArray("x"), 0}});
    (void)other.readAfter(from, rows);
    bool imported = false;
    (void)store.importOnce([] { return std::vector<ZEBSharedRequestStore::Row>{}; }, &imported);
    (void)store.wasImported(imported);
    ZEBSharedRequestStore::Selection computer;
    computer.owner = QStringLiteral("a computer");
    (void)store.remove(sequence, computer);
    (void)store.takeReplaced();
    (void)other.takeUntoldSetAside();
    (void)other.removeAll(from);
    return 0;
}
