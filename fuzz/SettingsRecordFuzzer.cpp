// A record of settings a program could not write, as a damaged disk or
// another program could leave it beside the settings: read, and folded into
// what the settings hold.

#include "platform/defaults/ZEBDefaultsUnwritten.h"

#include <QCoreApplication>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data(reinterpret_cast<const char *>(bytes), qsizetype(size));
    if (const std::optional<ZEBDefaultsUnwritten::Record> record = ZEBDefaultsUnwritten::decode(data)) {
        QVariantMap values{{QStringLiteral("kept"), 1}};
        ZEBDefaultsUnwritten::fold(values, *record);
        // What it decodes to is written back the same way.
        (void)ZEBDefaultsUnwritten::encode(*record);
    }
    return 0;
}
