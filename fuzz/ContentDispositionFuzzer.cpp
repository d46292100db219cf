// Feeds arbitrary bytes as a Content-Disposition header. Whatever comes out
// must be whole characters, the same whether the header arrives folded or
// already unfolded, and one harmless name once sanitised.

#include "platform/files/ZEBFileNameSanitizer.h"
#include "platform/transfer/ZEBContentDisposition.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray header(reinterpret_cast<const char *>(bytes), qsizetype(size));
    const ZEBContentDisposition::Parsed parsed = ZEBContentDisposition::parse(header);
    const QString &name = parsed.filename;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate()) {
            require(i + 1 < name.size() && name.at(i + 1).isLowSurrogate());
            ++i;
            continue;
        }
        require(!c.isLowSurrogate());
    }
    require(parsed.type == parsed.type.toLower());
    const ZEBContentDisposition::Parsed again = ZEBContentDisposition::parse(ZEBContentDisposition::unfolded(header));
    require(again.filename == name && again.type == parsed.type);
    require(ZEBContentDisposition::asksToBeSaved(header) == (!parsed.type.isEmpty() && parsed.type != "inline"));

    const QString fileName = ZEBFileNameSanitizer::sanitizedFileName(name);
    require(!fileName.contains(QLatin1Char('/')) && !fileName.startsWith(QLatin1Char('.')));
    require(fileName.toUtf8().size() <= ZEBFileNameSanitizer::MaxNameBytes);
    return 0;
}
