// The key-value store's cache file, as a damaged disk could leave it: the
// store is made on it and its values read.

#include "platform/cloud/ZEBCloudKeyValueStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QString cachePath()
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        std::abort();
    return folder.filePath(QStringLiteral("CloudKeyValueStore.cbor"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    QFile file(cachePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(bytes), qint64(size));
    file.close();
    {
        ZEBCloudKeyValueStore store(nullptr, cachePath());
        const QVariantMap values = store.dictionaryRepresentation();
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            (void)store.string(it.key());
            (void)store.array(it.key());
            (void)store.dictionary(it.key());
        }
    }
    QCoreApplication::processEvents();
    return 0;
}
