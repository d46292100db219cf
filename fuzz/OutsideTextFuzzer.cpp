// Feeds arbitrary text to the rule every name, host and link from outside is
// shown and stored by. Whatever comes out must hold what the rule promises,
// and a name kept once must read the same when it is read again.

#include "libraries/base/ZEBShownHost.h"
#include "libraries/base/ZEBShownText.h"
#include "platform/files/ZEBFileNameSanitizer.h"
#include "platform/files/ZEBReadableText.h"

#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

// No character the rule leaves out remains, except those it keeps for what
// they join or vary, and never a bidirectional control or half a character.
void requireReadable(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        require(!c.isSurrogate());
        require(c.unicode() >= 0x20 && !(c.unicode() >= 0x7f && c.unicode() <= 0x9f));
        require(c.direction() != QChar::DirLRE && c.direction() != QChar::DirRLE && c.direction() != QChar::DirLRO
                && c.direction() != QChar::DirRLO && c.direction() != QChar::DirPDF && c.direction() != QChar::DirLRI
                && c.direction() != QChar::DirRLI && c.direction() != QChar::DirFSI && c.direction() != QChar::DirPDI);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the rest is read: as UTF-8, or as raw UTF-16
    // that may hold halves of characters.
    const char *rest = reinterpret_cast<const char *>(bytes + 1);
    const qsizetype restSize = qsizetype(size - 1);
    const QString text = bytes[0] & 1
        ? QString::fromUtf16(reinterpret_cast<const char16_t *>(QByteArray(rest, restSize).constData()), restSize / 2)
        : QString::fromUtf8(rest, restSize);

    const QString readable = ZEBReadableText::readable(text);
    requireReadable(readable);
    require(ZEBReadableText::readable(readable) == readable);
    require(ZEBShownText::name(text) == readable);
    requireReadable(ZEBShownText::text(text).remove(QLatin1Char('\n')));

    const QString fileName = ZEBFileNameSanitizer::sanitizedFileName(text);
    require(!fileName.contains(QLatin1Char('/')) && !fileName.startsWith(QLatin1Char('.')));
    require(fileName.toUtf8().size() <= ZEBFileNameSanitizer::MaxNameBytes);
    requireReadable(fileName);

    // A link shows every misleading character percent-encoded, but for a
    // joiner IDNA allows in its host.
    const QString link = ZEBShownText::link(text);
    for (const QChar c : link)
        require(c.isHighSurrogate() || c.isLowSurrogate() || !ZEBReadableText::isMisleading(c.unicode())
                || c.unicode() == 0x200c || c.unicode() == 0x200d);
    const QUrl url(text);
    requireReadable(ZEBShownText::host(url));
    requireReadable(ZEBShownText::host(text));
    requireReadable(ZEBShownText::authority(url));
    require(!ZEBShownText::name(text, url).trimmed().isEmpty());
    // Each label is judged under the last one, as a host's labels are.
    const QStringList labels = text.split(QLatin1Char('.'));
    for (const QString &label : labels)
        (void)ZEBShownHost::couldPassForAnother(label, labels.last());
    const QString host = ZEBShownHost::shown(text);
    require(host == text || !QUrl::toAce(text).isEmpty());
    require(ZEBShownHost::shown(host) == host || host == text);
    return 0;
}
