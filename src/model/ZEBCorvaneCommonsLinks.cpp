// The second half of the commons: links, pasteboard contents, application
// names and device types.
#include "model/ZEBCorvaneCommons.h"

#include "libraries/base/ZEBShownText.h"

#include "model/ZEBLocalizedText.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "platform/workspace/ZEBDesktopEntry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QMutex>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <optional>
#include <cstring>

namespace {

// Decides whether a byte may stand in a link unescaped. '%' and '#' are missing from the set
// because _escapedURLStringFromString settles them itself, from the characters after or before
// them. Bytes from 0x80 up fail both tests, so non-ASCII text is escaped byte by byte.
bool isAllowedInLink(uchar c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    static const char extra[] = "!$&'()*+,-./:;=?@[]_~";
    // strchr also finds the terminating zero of its string, so without the first test a NUL byte
    // would count as allowed.
    return c != 0 && std::strchr(extra, c) != nullptr;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isScheme(QStringView text)
{
    if (text.isEmpty() || !text.front().isLetter())
        return false;
    // The first-character test above accepts letters of other scripts; the 0x80 bound here covers
    // that character too and narrows the whole scheme to ASCII.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.');
    });
}

// Where the host of a link text with an authority ("scheme://") stands;
// false for a text without one.
bool hostSpan(const QString &text, qsizetype *start, qsizetype *end)
{
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0 || !isScheme(QStringView(text).left(schemeEnd)))
        return false;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = text.size();
    for (qsizetype i = authorityStart; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'/' || c == u'?' || c == u'#') {
            authorityEnd = i;
            break;
        }
    }
    // The last '@' counts, so one inside the user part does not end up in the host.
    const qsizetype at = QStringView(text).mid(authorityStart, authorityEnd - authorityStart).lastIndexOf(u'@');
    *start = at < 0 ? authorityStart : authorityStart + at + 1;
    *end = authorityEnd;
    if (*start < authorityEnd && text.at(*start) != u'[') {
        const qsizetype colon = text.indexOf(u':', *start);
        if (colon >= 0 && colon < authorityEnd)
            *end = colon;
    }
    return true;
}

// A host written in another script reaches its server in its ASCII
// (Punycode) form; percent escapes would leave no host at all.
QString withASCIIHost(const QString &text)
{
    qsizetype hostStart = 0;
    qsizetype hostEnd = 0;
    if (!hostSpan(text, &hostStart, &hostEnd))
        return text;
    const QString host = text.mid(hostStart, hostEnd - hostStart);
    // A host already in ASCII is returned as written; only the others go through the conversion.
    if (std::all_of(host.begin(), host.end(), [](QChar c) { return c.unicode() < 0x80; }))
        return text;
    const QByteArray ace = QUrl::toAce(host);
    // toAce returns nothing for a host it cannot convert. The text then goes on unchanged, and the
    // caller percent-encodes that host like any other non-ASCII text.
    if (ace.isEmpty())
        return text;
    return text.left(hostStart) + QString::fromLatin1(ace) + text.mid(hostEnd);
}

// One part of a numeric host, in decimal, octal (leading 0) or hex (0x), as
// the URL Standard reads it; nullopt when it is not a number.
std::optional<quint64> ipv4Number(QStringView part)
{
    if (part.isEmpty())
        return std::nullopt;
    // The prefix is stripped here and the base passed on, so "0x7f" is read as "7f" in base 16 and
    // "017" as "17" in base 8, giving 15. A lone "0" is too short for either prefix and stays
    // decimal.
    int base = 10;
    if (part.size() >= 2 && part.at(0) == u'0' && (part.at(1) == u'x' || part.at(1) == u'X')) {
        part = part.mid(2);
        base = 16;
    } else if (part.size() >= 2 && part.at(0) == u'0') {
        part = part.mid(1);
        base = 8;
    }
    // Only a bare "0x" gets here with nothing left, and it counts as zero.
    if (part.isEmpty())
        return 0;
    const auto isDigit = [base](QChar c) {
        const char16_t u = c.unicode();
        if (base == 16)
            return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        return u >= '0' && u < (base == 8 ? '8' : ':');
    };
    // Digits are checked by hand because toULongLong is more lenient, accepting a sign or
    // surrounding blanks for instance. "08" fails here, as 8 is no octal digit.
    if (!std::all_of(part.begin(), part.end(), isDigit))
        return std::nullopt;
    // Too long for any part of an address: a number all the same, but too big.
    if (part.size() > 32)
        return std::numeric_limits<quint64>::max();
    bool ok = false;
    const quint64 value = part.toULongLong(&ok, base);
    // An overflowing number is still a number, so it becomes the largest value rather than
    // nullopt; the range checks in numericHost then turn it down.
    return ok ? value : std::numeric_limits<quint64>::max();
}

// Outcome of numericHost. The output address is written for Address only; Invalid makes
// linkLineOfText drop a link that had passed the other checks.
enum class NumericHost { NotNumeric, Address, Invalid };

// The URL Standard's host rule for web links: a host whose last label is a
// number is an IPv4 address, and one that is not a valid address
// ("1.2.3.4.5", "256.256.256.256") makes the link invalid. `address` gets the
// address as it is written out.
NumericHost numericHost(const QString &host, QString *address)
{
    QList<QStringView> parts = QStringView(host).split(u'.');
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    const QStringView last = parts.last();
    const bool digitsOnly =
        !last.isEmpty() && std::all_of(last.begin(), last.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digitsOnly && !ipv4Number(last))
        return NumericHost::NotNumeric;
    // Counted only once the host is known to be numeric, since a name may have more than four
    // labels.
    if (parts.size() > 4)
        return NumericHost::Invalid;
    QList<quint64> numbers;
    for (const QStringView part : parts) {
        const std::optional<quint64> number = ipv4Number(part);
        if (!number)
            return NumericHost::Invalid;
        numbers << *number;
    }
    for (qsizetype i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers.at(i) > 255)
            return NumericHost::Invalid;
    }
    // The last number fills all the bytes the earlier ones leave over, so its limit depends on the
    // count: below 256 with four parts, below 2^24 with two, below 2^32 with one.
    if (numbers.last() >= (quint64(1) << (8 * (5 - numbers.size()))))
        return NumericHost::Invalid;
    // The earlier numbers go into the bytes from the top down. For "0x7f.1" the numbers are 127
    // and 1, so the value is 1 + (127 << 24), written out as 127.0.0.1. The checks above keep the
    // sum within 32 bits, with no overlap between parts.
    quint64 value = numbers.last();
    for (qsizetype i = 0; i + 1 < numbers.size(); ++i)
        value += numbers.at(i) << (8 * (3 - i));
    *address = QStringLiteral("%1.%2.%3.%4").arg(value >> 24).arg((value >> 16) & 255).arg((value >> 8) & 255).arg(value & 255);
    return NumericHost::Address;
}

// Picks the links whose host linkLineOfText reads by the IPv4 rule; under other schemes a numeric
// host stays as it is written. The comparison ignores case.
bool isSpecialScheme(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    const QString scheme = colon > 0 ? text.left(colon).toLower() : QString();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp")
        || scheme == QLatin1String("ws") || scheme == QLatin1String("wss");
}

// An empty path stands for the bundled table. Read and written under g_modelTableLock.
QString g_modelTablePath;

// Guards the path above as well as the cached table inside modelTable.
QMutex g_modelTableLock;

// Loads the table on first use and again only when the path differs from the one last loaded. The
// result is returned by value, so callers can go on reading it after the lock is released.
QJsonObject modelTable()
{
    QMutexLocker lock(&g_modelTableLock);
    static QString loadedFrom;
    static QJsonObject table;
    const QString path = g_modelTablePath.isEmpty() ? QStringLiteral(":/model/macModels.json") : g_modelTablePath;
    if (path != loadedFrom) {
        // The path is remembered before the file is opened, so a file that cannot be read leaves
        // an empty table in the cache and is not tried again until the path changes.
        loadedFrom = path;
        QFile file(path);
        table = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    return table;
}

} // namespace

// Escaping comes first, so a blank inside the line reaches the validity check as "%20" and does
// not fail it. Blanks at the ends are not trimmed here; the pasteboard code does that before
// calling. On return, the refusal is None exactly when the link is set.
ZEBCorvaneCommons::LinkLine ZEBCorvaneCommons::linkLineOfText(const QString &line)
{
    LinkLine judged;
    judged.text = line;
    QString escaped = _escapedURLStringFromString(line);
    bool valid = URLStringIsValid(escaped);
    qsizetype hostStart = 0;
    qsizetype hostEnd = 0;
    if (valid && isSpecialScheme(escaped) && hostSpan(escaped, &hostStart, &hostEnd) && hostEnd > hostStart) {
        QString address;
        switch (numericHost(escaped.mid(hostStart, hostEnd - hostStart), &address)) {
        case NumericHost::NotNumeric:
            break;
        case NumericHost::Address:
            escaped = escaped.left(hostStart) + address + escaped.mid(hostEnd);
            break;
        case NumericHost::Invalid:
            valid = false;
            break;
        }
    }
    if (valid) {
        judged.link = QUrl(escaped, QUrl::StrictMode);
        judged.refusal = ZEBLinkSchemes::Refusal::None;
        return judged;
    }
    judged.refusal = ZEBLinkSchemes::refusalOf(QUrl(escaped, QUrl::StrictMode));
    // Judged on the text as given too, which may grow when it is encoded.
    if (line.size() > ZEBLinkSchemes::maxLinkLength && judged.refusal == ZEBLinkSchemes::Refusal::None)
        judged.refusal = ZEBLinkSchemes::Refusal::TooLong;
    // The policy may have no objection to a text that failed for another reason, such as a missing
    // dot or a bad numeric host. Such a line must not leave with None, which would read as taken.
    if (judged.refusal == ZEBLinkSchemes::Refusal::None)
        judged.refusal = ZEBLinkSchemes::Refusal::NotALink;
    return judged;
}

// Expects text that is already escaped, as linkLineOfText passes it; a raw blank is refused here.
bool ZEBCorvaneCommons::URLStringIsValid(const QString &text)
{
    if (text.size() <= 6 || text.size() > ZEBLinkSchemes::maxLinkLength)
        return false;
    for (const QChar c : text) {
        if (c.isSpace() || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // The scheme is searched rather than compared, so related ones such as "sftp" need a host too.
    if (url.host().isEmpty() && (scheme.contains(QLatin1String("http")) || scheme.contains(QLatin1String("ftp"))))
        return false;
    if (!text.contains(QLatin1Char('.')) || !text.contains(QLatin1Char(':')))
        return false;
    return scheme != QLatin1String("file") && ZEBLinkSchemes::isAccepted(url);
}

// Works on UTF-8 bytes after the host is converted, so "é" in a path becomes "%C3%A9", one triplet
// per byte. The host must be converted first, because its letters could no longer be recognised
// once escaped.
QString ZEBCorvaneCommons::_escapedURLStringFromString(const QString &text)
{
    const QByteArray bytes = withASCIIHost(text).toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    bool fragmentSeen = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        // Only the '%' is copied here; the two hex digits follow in the next rounds as allowed
        // characters. A '%' without two hex digits after it is escaped itself, so "50%" becomes
        // "50%25".
        if (c == '%' && i + 2 < bytes.size() && isHex(bytes.at(i + 1)) && isHex(bytes.at(i + 2))) {
            out.append(c); // an existing escape stays as it is
            continue;
        }
        // The first '#' starts the fragment; a later one falls through and becomes "%23".
        if (c == '#' && !fragmentSeen) {
            fragmentSeen = true;
            out.append(c);
            continue;
        }
        if (isAllowedInLink(uchar(c))) {
            out.append(c);
            continue;
        }
        out.append('%');
        out.append(QByteArray(1, c).toHex().toUpper());
    }
    return QString::fromLatin1(out);
}

QStringList ZEBCorvaneCommons::linkLinesOfText(const QString &text)
{
    // A run of breaks counts as one, so "\r\n" and blank lines between links yield no empty
    // entries. Lines holding only blanks are dropped after trimming below.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}\\x{85}\\v\\f]+"));
    QStringList lines;
    for (const QString &line : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

// Returns the lines of a single type, refused ones included, so a caller must check each line's
// link. If a uri-list holds only file links and the plain text holds a web link, the plain text's
// lines are returned.
QList<ZEBCorvaneCommons::LinkLine> ZEBCorvaneCommons::linkLinesOnPasteboard(const QMimeData *mimeData)
{
    if (!mimeData)
        return {};
    const auto judgedLines = [](const QStringList &lines) {
        QList<LinkLine> judged;
        for (const QString &line : lines) {
            if (!line.isEmpty())
                judged << linkLineOfText(line);
        }
        return judged;
    };
    const auto anyTaken = [](const QList<LinkLine> &lines) {
        return std::any_of(lines.begin(), lines.end(), [](const LinkLine &line) { return !line.link.isEmpty(); });
    };
    // The types are tried in the order the source offers them: the first one
    // that yields a usable link wins.
    QList<LinkLine> firstLines;
    bool textTried = false;
    for (const QString &format : mimeData->formats()) {
        QList<LinkLine> lines;
        if (format == QLatin1String("text/uri-list")) {
            QStringList texts;
            // Splitting at '\n' leaves the '\r' of a CRLF ending, which trimming removes. Lines
            // starting with '#' are comments in this format.
            for (const QByteArray &line : mimeData->data(format).split('\n')) {
                if (!line.trimmed().startsWith('#'))
                    texts << QString::fromUtf8(line.trimmed());
            }
            lines = judgedLines(texts);
        } else if (format == QLatin1String("text/x-moz-url")) {
            // UTF-16: the link, a line break, the title.
            const QByteArray raw = mimeData->data(format);
            // Lengths are in bytes while UTF-16 units take two, hence the halving; a stray odd
            // byte is ignored.
            QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.constData()), raw.size() / 2);
            lines = judgedLines({text.section(QLatin1Char('\n'), 0, 0).trimmed()});
        } else if (format == QLatin1String("text/plain") || format.startsWith(QLatin1String("text/plain;"))) {
            // Every plain-text variant is the same text.
            if (textTried)
                continue;
            textTried = true;
            lines = judgedLines(linkLinesOfText(mimeData->text()));
        }
        if (anyTaken(lines))
            return lines;
        // Kept as the answer in case no type yields a usable link. Types not handled above give no
        // lines and so do not take this place.
        if (firstLines.isEmpty())
            firstLines = lines;
    }
    return firstLines;
}

QList<QUrl> ZEBCorvaneCommons::URLsOnPasteboard(const QMimeData *mimeData)
{
    QList<QUrl> links;
    for (const LinkLine &line : linkLinesOnPasteboard(mimeData)) {
        if (!line.link.isEmpty())
            links << line.link;
    }
    return links;
}

QUrl ZEBCorvaneCommons::URLOnPasteboard(const QMimeData *mimeData)
{
    // value(0) gives an empty URL when there is no link, where at(0) would need a non-empty list.
    return URLsOnPasteboard(mimeData).value(0);
}

QString ZEBCorvaneCommons::nameForAppAtURL(const QUrl &appURL)
{
    if (!appURL.isLocalFile())
        return QString();
    const QString path = appURL.toLocalFile();
    // The entry's name is whatever its file says, shown in menus and rows and
    // stored with a download: it reads as any name from outside does.
    QString name;
    // A desktop entry that does not load, or whose name comes out blank, leaves the name empty and
    // falls through to the file name.
    if (path.endsWith(QLatin1String(".desktop"))) {
        if (const auto entry = ZEBDesktopEntry::load(path))
            name = ZEBShownText::name(entry->name()).trimmed();
    }
    if (name.isEmpty()) {
        const QString last = QFileInfo(path).fileName();
        // Only the last suffix is cut, so "org.example.App.desktop" gives "org.example.App". A dot
        // in first place is kept, or a hidden file such as ".tool" would have no name left.
        const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
        name = ZEBShownText::name(dot > 0 ? last.left(dot) : last).trimmed();
    }
    if (name.isEmpty())
        name = ZEBLocalizedText::text(QStringLiteral("DownloadStatusUnknownAppName"));
    return name;
}

QString ZEBCorvaneCommons::UTIOfDeviceType(quint64 deviceType)
{
    static const QHash<quint64, QString> table = {
        {1, QStringLiteral("com.apple.macbook-white")},
        {2, QStringLiteral("com.apple.macbook-unibody")},
        {3, QStringLiteral("com.apple.macbook-retina-silver")},
        {4, QStringLiteral("com.apple.macbookair-2020")},
        {5, QStringLiteral("com.apple.macbookpro-15")},
        {6, QStringLiteral("com.apple.macbookpro-15-unibody")},
        {7, QStringLiteral("com.apple.macbookpro-15-retina-display")},
        {8, QStringLiteral("com.apple.macbookpro-15-retina-touchid")},
        {9, QStringLiteral("com.apple.macbookpro-16-2021-space-gray")},
        {10, QStringLiteral("com.apple.macbookair-13-2022")},
        {100, QStringLiteral("com.apple.macmini")},
        {101, QStringLiteral("com.apple.macmini-unibody-no-optical")},
        {102, QStringLiteral("com.apple.macmini-2018")},
        {103, QStringLiteral("com.apple.developer-transition-kit-2020")},
        {104, QStringLiteral("com.apple.macmini-2023")},
        {105, QStringLiteral("com.apple.macmini-2024")},
        {200, QStringLiteral("com.apple.imac-isight-24")},
        {201, QStringLiteral("com.apple.imac-aluminum-24")},
        {202, QStringLiteral("com.apple.imac-unibody")},
        {203, QStringLiteral("com.apple.imac-unibody-27-no-optical")},
        {204, QStringLiteral("com.apple.imacpro-2017")},
        {205, QStringLiteral("com.apple.imac-2021-silver")},
        {206, QStringLiteral("com.apple.imac-2021-blue")},
        {207, QStringLiteral("com.apple.imac-2021-green")},
        {208, QStringLiteral("com.apple.imac-2021-orange")},
        {209, QStringLiteral("com.apple.imac-2021-purple")},
        {210, QStringLiteral("com.apple.imac-2021-red")},
        {211, QStringLiteral("com.apple.imac-2021-silver")},
        {212, QStringLiteral("com.apple.imac-2021-yellow")},
        {301, QStringLiteral("com.apple.macpro-firewire")},
        {302, QStringLiteral("com.apple.macpro-cylinder")},
        {303, QStringLiteral("com.apple.macpro-2019")},
        {304, QStringLiteral("com.apple.macpro-2023")},
        {400, QStringLiteral("com.apple.ipad-2-black")},
        {401, QStringLiteral("com.apple.ipad-mini2-a1489-99989b")},
        {402, QStringLiteral("com.apple.ipad-mini5-wifi-1")},
        {403, QStringLiteral("com.apple.ipad-air2-a1566-b4b5b9")},
        {404, QStringLiteral("com.apple.ipad-pro-9point7-a1673-b9b7ba")},
        {405, QStringLiteral("com.apple.ipad-pro-11-2")},
        {406, QStringLiteral("com.apple.ipad-air4-1")},
        {500, QStringLiteral("com.apple.ipod-touch-6-6b6a6d")},
        {600, QStringLiteral("com.apple.iphone-7-plus-1")},
        {601, QStringLiteral("com.apple.iphone-x-2")},
        {602, QStringLiteral("com.apple.iphone-12-2")},
        {603, QStringLiteral("com.apple.iphone-14-pro-1")},
        {700, QStringLiteral("com.apple.macstudio")},
        {701, QStringLiteral("com.apple.macstudio-2025")},
        {800, QStringLiteral("com.apple.visionpo")},
    };
    // Listed numbers win over the ranges below, which only catch those without an entry: 750 falls
    // into the first range, while 0 or 106 reaches the last return.
    if (const auto it = table.constFind(deviceType); it != table.constEnd())
        return it.value();
    if (deviceType >= 702 && deviceType <= 799)
        return QStringLiteral("com.apple.macstudio");
    if (deviceType >= 400 && deviceType <= 699)
        return QStringLiteral("com.apple.iphone");
    return QStringLiteral("com.apple.mac");
}

// The letters before the first digit select a family, then the lookup goes from exact to general:
// the full string, an entry for the part up to the comma, the family's "default". For "Abc12,3"
// that means family "Abc", then "Abc12,3", "Abc12,", and "default".
ZEBDeviceType ZEBCorvaneCommons::deviceTypeForModelString(const QString &modelString)
{
    qsizetype firstDigit = -1;
    for (qsizetype i = 0; i < modelString.size(); ++i) {
        if (modelString.at(i).isDigit()) {
            firstDigit = i;
            break;
        }
    }
    if (modelString.isEmpty() || firstDigit < 0)
        return ZEBDeviceTypeUnknown;
    const QJsonObject table = modelTable();
    if (table.isEmpty())
        return ZEBDeviceTypeUnknown;
    const QJsonObject family = table.value(modelString.left(firstDigit)).toObject();
    if (family.isEmpty())
        return ZEBDeviceTypeUnknown;
    if (family.contains(modelString))
        return ZEBDeviceType(family.value(modelString).toInteger());
    const qsizetype comma = modelString.indexOf(QLatin1Char(','));
    // Without a comma there is no general form to look for, and the family default is not used
    // either.
    if (comma < 0)
        return ZEBDeviceTypeUnknown;
    // The comma stays in the prefix, so that an entry "Abc1," cannot match "Abc12,3".
    const QString prefix = modelString.left(comma + 1);
    for (auto it = family.constBegin(); it != family.constEnd(); ++it) {
        if (it.key().compare(prefix, Qt::CaseInsensitive) == 0)
            return ZEBDeviceType(it.value().toInteger());
    }
    // A family without a "default" entry gives 0 here, as toInteger does for a missing value.
    return ZEBDeviceType(family.value(QStringLiteral("default")).toInteger());
}

// Only stores the path; the next modelTable call notices the change and loads. Setting the path
// already loaded does not read the file again.
void ZEBCorvaneCommons::setModelTablePathForTesting(const QString &path)
{
    QMutexLocker lock(&g_modelTableLock);
    g_modelTablePath = path;
}
