// Download records: the "aD" JSON text other devices read and write, the
// mappings between a record and a request, and the making and first upload
// of new requests.

#include "sync/ZEBCloudController.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/ZEBURLDownloadabilityChecking.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/undo/ZEBUndoManager.h"
#include "model/ZEBLocalizedText.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUuid>

#include <cmath>

namespace {

// Field names of a download record in the store. recordFromDownload writes them and
// fillDownloadFromRecord reads them back, so a changed string would leave the values of records
// already stored unread.
const QString kURL = QStringLiteral("url");
const QString kFN = QStringLiteral("fN");
const QString kMID = QStringLiteral("mID");
const QString kAD = QStringLiteral("aD");

// The longest time raceTitleAgainstUpload lets a title check hold back the upload of a new
// request.
constexpr double kTitleWaitSeconds = 3;
// Upper bound of the states that travel as "sN". The writer and the reader both loop up to it, so
// 15 is stored as "s15" while 16 stays a bare number in both directions. Raising it changes the
// text that other devices have to understand.
constexpr int kLargestRewrittenState = 15;

QString jsonString(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// The platform's pretty layout, which the state rewriting relies on: one
// member per line, two spaces per level, `"key" : value`.
void writeJSON(QString &out, const QVariant &value, int level)
{
    // `level` is the depth of the value being written: its members are indented one level deeper,
    // while its closing bracket lines up with the line it began on. Output is only ever appended,
    // so nested calls share the one string.
    const QString inner(2 * (level + 1), QLatin1Char(' '));
    const QString outer(2 * level, QLatin1Char(' '));
    switch (value.typeId()) {
    case QMetaType::Bool:
        out += value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        out += QString::number(value.toLongLong());
        return;
    // Unsigned values have their own branch because those above the signed 64-bit maximum would
    // turn negative through toLongLong(). The "st" value arrives here as a quint64.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        out += QString::number(value.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Shortest plain decimal that reads back as the same double, without an exponent. JSON has
        // no spelling for infinity or NaN, so these become 0.
        out += std::isfinite(number) ? QString::number(number, 'f', QLocale::FloatingPointShortest) : QStringLiteral("0");
        return;
    }
    case QMetaType::QString:
        out += jsonString(value.toString());
        return;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.isEmpty()) {
            out += QStringLiteral("{}");
            return;
        }
        out += QStringLiteral("{\n");
        // A QVariantMap iterates in key order, so equal dictionaries give equal text. For a
        // download the order is da, ea, fID, fs, ir, st.
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out += inner + jsonString(it.key()) + QStringLiteral(" : ");
            writeJSON(out, it.value(), level + 1);
            out += std::next(it) == map.cend() ? QStringLiteral("\n") : QStringLiteral(",\n");
        }
        out += outer + QLatin1Char('}');
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            out += QStringLiteral("[]");
            return;
        }
        out += QStringLiteral("[\n");
        for (qsizetype i = 0; i < list.size(); ++i) {
            out += inner;
            writeJSON(out, list.at(i), level + 1);
            out += i + 1 == list.size() ? QStringLiteral("\n") : QStringLiteral(",\n");
        }
        out += outer + QLatin1Char(']');
        return;
    }
    // An invalid variant or a type not listed above still yields valid JSON, as null.
    default:
        out += QStringLiteral("null");
    }
}

// Replaces `"st" : N` by `"st" : "sN"` where N stands as a whole number, so
// that a value outside 0..15 is never cut into a broken text.
void quoteState(QString &text, int state)
{
    // The pattern depends on the exact `"key" : value` spacing that writeJSON produces. Text
    // inside a string value cannot match it, because quotes there are written as \".
    const QString from = QStringLiteral("\"st\" : %1").arg(state);
    const QString to = QStringLiteral("\"st\" : \"s%1\"").arg(state);
    qsizetype at = 0;
    while ((at = text.indexOf(from, at)) >= 0) {
        const qsizetype end = at + from.size();
        // For state 1 the pattern also matches the start of `"st" : 12`. The next character is a
        // digit, so that place is skipped; a following point or exponent likewise means the number
        // goes on.
        if (end < text.size() && (text[end].isDigit() || text[end] == u'.' || text[end] == u'e' || text[end] == u'E')) {
            at = end;
            continue;
        }
        text.replace(at, from.size(), to);
        // Continues behind the inserted text, so a replacement is not searched again.
        at += to.size();
    }
}

// Reads an optional sign and the digits after it, and ignores the rest: "12abc" gives 12 and "-7
// x" gives -7. Text without leading digits gives 0, as does a number too large for 64 bits. A
// quoted state such as "s5" would therefore read as 0, which is why it has to be unquoted before
// parsing.
qint64 leadingInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    if (i < trimmed.size() && (trimmed[i] == u'-' || trimmed[i] == u'+'))
        ++i;
    while (i < trimmed.size() && trimmed[i].isDigit())
        ++i;
    return trimmed.left(i).toLongLong();
}

// Member readers: numbers and number-spelling strings read as that number,
// anything else as 0 or NO.
qint64 integerMember(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::QString:
        return leadingInteger(value.toString());
    case QMetaType::Double: {
        const double number = value.toDouble();
        // Converting a double outside the qint64 range is undefined in C++. The limit lies just
        // below 2^63, about 9.223e18, and larger values read as 0.
        if (!std::isfinite(number) || std::fabs(number) > 9.2e18)
            return 0;
        // The fraction is cut off towards zero, so 3.9 reads as 3.
        return qint64(number);
    }
    default:
        // A missing key gives an invalid variant, which cannot be converted and so ends here as 0.
        return value.canConvert<qint64>() ? value.toLongLong() : 0;
    }
}

// Reads a number or a string that is a number as a whole. Unlike integerMember it takes no leading
// part: "12abc" is 0 here. Missing, infinite and NaN values are 0 too.
double doubleMember(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(number) ? number : 0;
    }
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    const double number = value.toDouble();
    return std::isfinite(number) ? number : 0;
}

bool boolMember(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QString) {
        // For strings, one sign and then all leading zeros are dropped, and the first character
        // left decides. "007" leaves "7" and is true, "+yes" is true, "0" leaves nothing and is
        // false, and "no" is false.
        QString text = value.toString().trimmed();
        if (text.startsWith(u'+') || text.startsWith(u'-'))
            text.remove(0, 1);
        while (text.startsWith(u'0'))
            text.remove(0, 1);
        return !text.isEmpty() && QStringLiteral("YyTt123456789").contains(text[0]);
    }
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    return value.isValid() && value.toDouble() != 0;
}

// Gives a null string for a missing key and for a value of another type; a number is not turned
// into its digits.
QString stringMember(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

// --- "aD" codec ----------------------------------------------------------------

QString ZEBCloudController::_additionalDownloadDataFromDownload(const ZEBDownload &download)
{
    // Every key is written on each call, with an empty string in place of a null one, so a reader
    // finds the same six members in every record made here.
    QVariantMap dictionary;
    dictionary.insert(QStringLiteral("fs"), qint64(download.filesize()));
    dictionary.insert(QStringLiteral("fID"), download.fromDeviceID().isNull() ? QStringLiteral("") : download.fromDeviceID());
    // A request is never stored as "unsynced": the record is what syncs it.
    const quint64 state = download.downloadState() == ZEBDownloadStateUnsynced ? quint64(ZEBDownloadStateSynced)
                                                                               : quint64(download.downloadState());
    dictionary.insert(QStringLiteral("st"), state);
    dictionary.insert(QStringLiteral("ea"), download.externalAppUsedToDownload().isNull()
                                                ? QStringLiteral("")
                                                : download.externalAppUsedToDownload());
    const QDateTime assigned = download.dateAssigned();
    // 0.0 stands for "no date". fillDownloadFromRecord looks at "da" only when the record names a
    // Mac, so the zero of an unassigned request is not taken for a real date.
    dictionary.insert(QStringLiteral("da"), assigned.isValid() ? ZEBReferenceDate::secondsSinceReferenceDate(assigned) : 0.0);
    dictionary.insert(QStringLiteral("ir"), download.ignoresRules());
    return _additionalDownloadDataFromDictionary(dictionary);
}

// Writes the dictionary as JSON and then turns the states 0 to 15 into strings, so `"st" : 3` ends
// as `"st" : "s3"`. _additionalDownloadDataDictionaryFromData undoes exactly this spelling, so the
// two must change together.
QString ZEBCloudController::_additionalDownloadDataFromDictionary(const QVariantMap &dictionary)
{
    QString text;
    writeJSON(text, dictionary, 0);
    // Two-digit values first, so that "1" never takes the start of "10".
    for (int state = 10; state <= kLargestRewrittenState; ++state)
        quoteState(text, state);
    for (int state = 0; state <= 9; ++state)
        quoteState(text, state);
    return text;
}

// Parses the text of an "aD" field. Empty text, invalid JSON and JSON whose top level is not an
// object all give nullopt, so the caller decides what a missing dictionary means.
std::optional<QVariantMap> ZEBCloudController::_additionalDownloadDataDictionaryFromData(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Made once: building them for every record cost more than parsing it.
    static const std::vector<std::pair<QString, QString>> unquoted = [] {
        std::vector<std::pair<QString, QString>> pairs;
        // Each pattern includes the closing quote, so "s1" cannot match the start of "s10" and the
        // order of the replacements does not matter here.
        for (int state = 0; state <= kLargestRewrittenState; ++state)
            pairs.emplace_back(QStringLiteral("\"st\" : \"s%1\"").arg(state), QStringLiteral("\"st\" : %1").arg(state));
        return pairs;
    }();
    QString plain = text;
    // One search spares the sixteen replacements for text that holds no quoted state, such as one
    // where the state is already a bare number.
    if (plain.contains(QLatin1String("\"st\" : \"s"))) {
        for (const auto &[from, to] : unquoted)
            plain.replace(from, to);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(plain.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // Values come out with whatever type the JSON gave them, so callers read them through the
    // member readers and don't assume a type.
    return document.object().toVariantMap();
}

// --- Mappings ------------------------------------------------------------------

ZEBCloudRecord ZEBCloudController::recordFromDownload(const ZEBDownload &download, ZEBCloudRecord record)
{
    // Without a record to build on, a new one is made under the download's own ID. With one, only
    // the four fields handled below are set or removed and its other fields stay as they were.
    if (record.isNull())
        record = ZEBCloudRecord(downloadRecordType, download.recordID());
    record.setObject(kMID, download.macRecordID().isEmpty() ? QStringLiteral("") : download.macRecordID());
    // A missing address removes the field; otherwise a record passed in would keep its old one.
    // The file name below is treated the same way, except that only a null name is removed and an
    // empty one is stored.
    if (download.url().isEmpty())
        record.removeObject(kURL);
    else
        record.setObject(kURL, download.url().toString(QUrl::FullyEncoded));
    if (download.filename().isNull())
        record.removeObject(kFN);
    else
        record.setObject(kFN, download.filename());
    record.setObject(kAD, _additionalDownloadDataFromDownload(download));
    return record;
}

// Overwrites the download with what the store holds. If "aD" is missing or unreadable the map is
// empty, and the readers then give size 0, state 0, null names and NO for the rules flag; the
// other fields are still taken from the record.
void ZEBCloudController::fillDownloadFromRecord(ZEBDownload &download, const ZEBCloudRecord &record)
{
    const QVariantMap members = _additionalDownloadDataDictionaryFromData(record.object(kAD).toString()).value_or(QVariantMap());
    const QVariant fileName = record.object(kFN);
    download.setFilename(fileName.isValid() ? fileName.toString() : QString());
    download.setFilesize(integerMember(members, QStringLiteral("fs")));
    // Shown in rows and notifications: it reads as any name from outside does.
    download.setExternalAppUsedToDownload(ZEBShownText::name(stringMember(members, QStringLiteral("ea"))));
    const QString macID = record.object(kMID).toString();
    download.setMacRecordID(macID.isNull() ? QStringLiteral("") : macID);
    // Without a Mac the assigned date is not touched, so a download object that is filled a second
    // time keeps the date it had.
    if (!macID.isEmpty())
        download.setDateAssigned(ZEBReferenceDate::dateFromReferenceSeconds(doubleMember(members, QStringLiteral("da"))));
    const QVariant url = record.object(kURL);
    download.setUrl(url.isValid() ? QUrl(url.toString()) : QUrl());
    download.setRecordID(record.recordName());
    download.setChangesSynced(true);
    // A valid dateSynced marks the request as present in the store: uploadNewRequests skips any
    // download that has one.
    download.setDateSynced(ZEBDispatch::now());
    download.setCreationDate(record.creationDate());
    download.setModificationDate(record.modificationDate());
    download.setDownloadState(ZEBDownloadState(integerMember(members, QStringLiteral("st"))));
    download.setFromDeviceID(stringMember(members, QStringLiteral("fID")));
    download.setIgnoresRules(boolMember(members, QStringLiteral("ir")));
}

// --- New requests ----------------------------------------------------------------

const QStringList &ZEBCloudController::linkRewriteDomainKeys()
{
    static const QStringList keys = {QStringLiteral("ZEBLinkRewriteFileHostingDomain"),
                                     QStringLiteral("ZEBLinkRewriteDocumentDomain"),
                                     QStringLiteral("ZEBLinkRewriteStorageDomain")};
    return keys;
}

// Turns a link to a sharing or editing page into one that delivers the file. The rules are tried
// in the order hosting, document, storage, and a link that fits none of them comes back unchanged.
QUrl ZEBCloudController::rewrittenDownloadURL(const QUrl &url)
{
    static const QStringList fallback = {QStringLiteral("dropbox.com"), QStringLiteral("docs.google.com"),
                                         QStringLiteral("drive.google.com")};
    ZEBDefaults &settings = ZEBDefaults::standard();
    QStringList domains;
    for (int i = 0; i < 3; ++i) {
        // A setting that is absent or holds only spaces falls back to the built-in domain at the
        // same position.
        const QString value = settings.string(linkRewriteDomainKeys().at(i)).trimmed();
        domains.append(value.isEmpty() ? fallback.at(i) : value);
    }
    const QString &hosting = domains.at(0);
    const QString &document = domains.at(1);
    const QString &storage = domains.at(2);
    const QString text = url.toString(QUrl::FullyEncoded);
    const auto has = [&text](const QString &piece) { return text.contains(piece, Qt::CaseInsensitive); };
    // If the rewritten text does not parse strictly as a URL, the link as given is used instead,
    // so a rewrite cannot turn a usable link into an invalid one.
    const auto made = [&url](const QString &candidate) {
        const QUrl result(candidate, QUrl::StrictMode);
        return result.isValid() ? result : url;
    };

    // Only the switch is flipped: a link ending in `a.pdf?dl=0` ends in `a.pdf?dl=1`, and one
    // without the switch keeps its text. The return keeps the other two rules from being tried on
    // a hosting link.
    if (has(hosting)) {
        QString direct = text;
        direct.replace(QStringLiteral("?dl=0"), QStringLiteral("?dl=1"), Qt::CaseInsensitive);
        direct.replace(QStringLiteral("&dl=0"), QStringLiteral("&dl=1"), Qt::CaseInsensitive);
        return made(direct);
    }
    // The path piece that identifies each kind of document, with the export suffix that replaces
    // whatever followed the identifier.
    static const std::pair<QString, QString> exports[] = {
        {QStringLiteral("/document/d/"), QStringLiteral("/export?format=pdf")},
        {QStringLiteral("/presentation/d/"), QStringLiteral("/export/pptx")},
        {QStringLiteral("/spreadsheets/d/"), QStringLiteral("/export?format=xlsx")},
        {QStringLiteral("/spreadsheet/d/"), QStringLiteral("/export?format=xlsx")},
    };
    // A link that already asks for an export is left out here, so its chosen format survives.
    if (has(document) && !has(QStringLiteral("/export/")) && !has(QStringLiteral("/export?"))) {
        for (const auto &[piece, suffix] : exports) {
            const qsizetype at = text.indexOf(piece, 0, Qt::CaseInsensitive);
            if (at < 0)
                continue;
            // The identifier runs to the next slash. `/document/d/abc/edit` gives `abc`, and the
            // result is the document domain followed by `/document/d/abc/export?format=pdf`. With
            // nothing after the piece the link stays as it was.
            QString identifier = text.mid(at + piece.size());
            const qsizetype slash = identifier.indexOf(u'/');
            if (slash >= 0)
                identifier.truncate(slash);
            if (identifier.isEmpty())
                return url;
            return made(QStringLiteral("https://") + document + piece + identifier + suffix);
        }
    }
    if (has(storage) && !has(QStringLiteral("export=download"))) {
        // The id may be the first query item or a later one, and both spellings are four
        // characters long, hence the `at + 4` below. `/open?id=abc&x=1` gives `abc` and becomes
        // `/uc?export=download&id=abc`. A link without an id is returned unchanged.
        qsizetype at = text.indexOf(QStringLiteral("?id="), 0, Qt::CaseInsensitive);
        if (at < 0)
            at = text.indexOf(QStringLiteral("&id="), 0, Qt::CaseInsensitive);
        if (at < 0)
            return url;
        QString identifier = text.mid(at + 4);
        const qsizetype amp = identifier.indexOf(u'&');
        if (amp >= 0)
            identifier.truncate(amp);
        return made(QStringLiteral("https://") + storage + QStringLiteral("/uc?export=download&id=") + identifier);
    }
    return url;
}


// The same as addDownloadAtURLReportingKept for callers that only want the answer of the upload.
void ZEBCloudController::addDownloadAtURL(const QUrl &givenURL, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                          const QUrl &localDestination, const QString &fromDeviceID,
                                          CompletionHandler completionHandler)
{
    addDownloadAtURLReportingKept(givenURL, macs, localDestination, fromDeviceID, std::move(completionHandler), {});
}

// Gives two separate answers. `kept` tells whether the request reached the shared lists;
// `completionHandler` tells how the upload went and so comes later. An empty URL makes no request
// and counts as success for both.
void ZEBCloudController::addDownloadAtURLReportingKept(const QUrl &givenURL, const DeviceList &macs, const QUrl &localDestination,
                                                       const QString &fromDeviceID, CompletionHandler completionHandler,
                                                       std::function<void(const ZEBError &)> kept)
{
    if (givenURL.isEmpty() || givenURL.toString(QUrl::FullyEncoded).isEmpty()) {
        if (kept)
            kept(ZEBError());
        callLater(std::move(completionHandler), true, ZEBError());
        return;
    }
    const std::vector<std::shared_ptr<ZEBDownload>> made = makeRequests(givenURL, macs, localDestination, fromDeviceID);
    // Happens when Macs were given but all of them are null. Requests left over from earlier calls
    // still get their upload.
    if (made.empty()) {
        waitAndUploadNewRequests(std::move(completionHandler));
        notifyObserversOfDownloads(ZEBError());
        if (kept)
            kept(ZEBError());
        return;
    }
    // Must come before the save starts: while a request awaits its row, uploadNewRequests passes
    // over it, even when some other caller starts an upload in the meantime.
    m_book.awaitRows(made);
    QPointer<ZEBCloudController> self(this);
    _updateUserDefaultsThen([self, made, completionHandler = std::move(completionHandler), kept = std::move(kept)](
                                bool saved, const QString &reason) mutable {
        // Once the controller is gone, neither `kept` nor the completion handler is called.
        if (!self)
            return;
        // Lifts the hold set by awaitRows. It has to happen before the upload is started below, or
        // that upload would skip the very requests it is meant for.
        self->m_book.rowsAnswered(made);
        // A request the shared lists could not take is not kept anywhere:
        // its caller hears so instead of "saved".
        if (!saved) {
            self->m_book.forget(made);
            self->notifyObserversOfDownloads(ZEBError());
            const ZEBError error = sharedListsBusyError(reason);
            if (kept)
                kept(error);
            self->callLater(std::move(completionHandler), false, error);
            return;
        }
        self->registerUndoOfAdd(made);
        // The requests share one URL, but only the last is given the fetched title here. The
        // upload that follows still carries all of them, because it collects every request not yet
        // synced.
        self->raceTitleAgainstUpload(made.back(), std::move(completionHandler));
        self->notifyObserversOfDownloads(ZEBError());
        if (kept)
            kept(ZEBError());
    });
}

// Makes one unassigned request per link and answers with one error per link, in the order of
// `urls`; a blank link gets an empty error. Only titles already cached are used, so the upload
// does not wait for a title check.
void ZEBCloudController::addUnassignedDownloadsAtURLs(const QList<QUrl> &urls, LinkErrorsCompletion completion)
{
    ZEBURLDownloadabilityChecking *checker = ZEBURLDownloadabilityChecking::shared();
    // The request made for each link; an empty name where nothing was made.
    QStringList names;
    std::vector<std::shared_ptr<ZEBDownload>> made;
    for (const QUrl &url : urls) {
        if (url.isEmpty() || url.toString(QUrl::FullyEncoded).isEmpty()) {
            names.append(QString());
            continue;
        }
        // front() is valid because makeRequests creates exactly one request when it is given no
        // Macs.
        const std::shared_ptr<ZEBDownload> download = makeRequests(url, {}, QUrl(), QString()).front();
        if (checker) {
            if (const QString title = checker->cachedTitleForURL(download->url()); !title.isEmpty())
                download->setFilename(title);
        }
        names.append(download->recordID());
        made.push_back(download);
    }
    // Wraps the caller's completion into an upload handler that spreads one answer over the links.
    // With names A, blank, B and a partial failure that lists only B, the caller receives no
    // error, no error, and B's error.
    const auto upload = [names](LinkErrorsCompletion completion) {
        return [names, completion = std::move(completion)](bool, const ZEBError &error) {
            // The upload answers for every request it carried; each link takes
            // only its own request's part of that answer.
            const bool perItem = error.code() == ZEBCloudErrorPartialFailure && error.domain() == ZEBCloudErrorDomain;
            std::vector<ZEBError> errors;
            errors.reserve(size_t(names.size()));
            for (const QString &name : names) {
                if (!error || name.isEmpty()) {
                    errors.emplace_back();
                } else if (perItem) {
                    const ZEBError *item = error.itemError(name);
                    errors.push_back(item ? *item : ZEBError());
                } else {
                    errors.push_back(error);
                }
            }
            if (completion)
                completion(errors);
        };
    };
    // No link was usable, but older requests may still wait for their upload. All names are blank
    // here, so the caller gets only empty errors whatever that upload returns.
    if (made.empty()) {
        waitAndUploadNewRequests(upload(std::move(completion)));
        return;
    }
    // As in addDownloadAtURLReportingKept, the hold starts before the save and ends with its
    // answer, so no upload takes a request whose row might still be refused.
    m_book.awaitRows(made);
    QPointer<ZEBCloudController> self(this);
    _updateUserDefaultsThen([self, made, names, upload, completion = std::move(completion)](bool saved, const QString &reason) mutable {
        if (!self)
            return;
        self->m_book.rowsAnswered(made);
        // A request the shared lists could not take is not kept anywhere:
        // its caller hears so instead of "saved".
        if (!saved) {
            self->m_book.forget(made);
            self->notifyObserversOfDownloads(ZEBError());
            std::vector<ZEBError> errors;
            for (const QString &name : names)
                errors.push_back(name.isEmpty() ? ZEBError() : sharedListsBusyError(reason));
            if (completion)
                completion(errors);
            return;
        }
        self->registerUndoOfAdd(made);
        self->waitAndUploadNewRequests(upload(std::move(completion)));
        self->notifyObserversOfDownloads(ZEBError());
    });
}

// Creates the requests in memory and puts each at the front of its list; saving and uploading are
// left to the caller. No Macs means one unassigned request, otherwise there is one per Mac with
// its own record ID. Null Macs are skipped, so the result can be empty.
std::vector<std::shared_ptr<ZEBDownload>> ZEBCloudController::makeRequests(const QUrl &givenURL, const DeviceList &macs,
                                                                           const QUrl &localDestination,
                                                                           const QString &fromDeviceID)
{
    const QUrl url = rewrittenDownloadURL(givenURL);
    const QDateTime now = ZEBDispatch::now();
    // Without a given sender this Mac counts as the sender; if it has no device record yet, the
    // sender is a null string.
    const QString sender = !fromDeviceID.isEmpty() ? fromDeviceID
                         : m_book.localDevice()         ? m_book.localDevice()->recordID()
                                                 : QString();
    const auto fill = [&](ZEBDownload &download, const QString &macRecordID) {
        // The ID is chosen here and also names the record in the store. A repeated upload
        // therefore uses the same name, which lets uploadNewRequests recognise a request that had
        // already arrived.
        download.setRecordID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        download.setMacRecordID(macRecordID);
        if (!macRecordID.isEmpty())
            download.setDateAssigned(now);
        download.setUrl(url);
        download.setFilename(ZEBCorvaneCommons::filenameOfDownloadURL(url));
        download.setFilesize(-1);
        download.setDownloadState(ZEBDownloadStateUnsynced);
        download.setChangesSynced(false);
        download.setFromDeviceID(sender);
        download.setCreationDate(now);
        download.setModificationDate(now);
    };

    std::vector<std::shared_ptr<ZEBDownload>> made;
    if (macs.empty()) {
        auto download = std::make_shared<ZEBDownload>();
        fill(*download, QStringLiteral(""));
        m_book.unassignedDownloads().insert(m_book.unassignedDownloads().begin(), download);
        made.push_back(download);
    }
    for (const auto &mac : macs) {
        if (!mac)
            continue;
        mac->setLastUsedDate(now);
        // This Mac is recognised by record ID, not by object, so another ZEBRegisteredDevice
        // object for the same Mac also leads to the local list.
        if (m_book.localDevice() && mac->recordID() == m_book.localDevice()->recordID()) {
            auto download = std::make_shared<ZEBLocalDownload>();
            fill(*download, mac->recordID());
            if (!localDestination.isEmpty())
                download->setDesiredLocationForDownload(localDestination);
            // Only the app touches the download folder; an extension's
            // request gets its placeholder when the app starts its transfer.
            if (!m_extensionBuild)
                download->createProgressAndFakeFileForDownload();
            m_book.downloadsOnThisMac().insert(m_book.downloadsOnThisMac().begin(), download);
            made.push_back(download);
        } else {
            auto download = std::make_shared<ZEBDownload>();
            fill(*download, mac->recordID());
            // The index operator creates an empty list for a Mac that has none yet.
            DownloadList &list = m_book.downloadsOnOtherMacs()[mac->recordID()];
            list.insert(list.begin(), download);
            made.push_back(download);
        }
    }
    // In an extension build, uploadNewRequests takes only requests whose IDs are noted here.
    for (const auto &download : made)
        m_book.requestsMadeHere().insert(download->recordID());
    return made;
}

// Puts a removed request back for the given Mac, reusing the object so that its file name, size
// and state are kept. A missing request, Mac or address is answered with an invalid-arguments
// error and changes nothing.
void ZEBCloudController::restoreDownload(const std::shared_ptr<ZEBDownload> &removed,
                                        const std::shared_ptr<ZEBRegisteredDevice> &mac, CompletionHandler completionHandler)
{
    if (!removed || !mac || removed->url().isEmpty()) {
        callLater(std::move(completionHandler), false, ZEBCloudErrors::make(ZEBCloudErrorInvalidArguments));
        return;
    }
    const bool thisMac = m_book.localDevice() && mac->recordID() == m_book.localDevice()->recordID();
    // Only this computer's list holds local downloads (with their files); a
    // request that does not fit its Mac's list is made anew instead.
    if (thisMac != (std::dynamic_pointer_cast<ZEBLocalDownload>(removed) != nullptr)) {
        // The new request takes only the address and the sender from the old one; its name, dates
        // and ID are made afresh by makeRequests.
        addDownloadAtURL(removed->url(), {mac}, QUrl(), removed->fromDeviceID(), std::move(completionHandler));
        return;
    }
    const QDateTime now = ZEBDispatch::now();
    mac->setLastUsedDate(now);
    // A new record: the removed one's name may still be on its way out of the store.
    removed->setRecordID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    removed->setMacRecordID(mac->recordID());
    removed->setChangesSynced(false);
    // Clearing this date is what makes the request count as new. With the old one still set,
    // uploadNewRequests would skip it and the restored request would never be inserted.
    removed->setDateSynced(QDateTime());
    removed->setCreationDate(now);
    removed->setModificationDate(now);
    if (auto local = std::dynamic_pointer_cast<ZEBLocalDownload>(removed)) {
        m_book.downloadsOnThisMac().insert(m_book.downloadsOnThisMac().begin(), local);
    } else {
        DownloadList &list = m_book.downloadsOnOtherMacs()[mac->recordID()];
        list.insert(list.begin(), removed);
    }
    m_book.requestsMadeHere().insert(removed->recordID());
    _updateUserDefaults();
    registerUndoOfAdd({removed});
    waitAndUploadNewRequests(std::move(completionHandler));
    notifyObserversOfDownloads(ZEBError());
}

// Registers one undo step that deletes all the given requests together. The step holds shared
// pointers, so the objects stay alive as long as the undo manager keeps it. Without an undo
// manager or without requests nothing is registered.
void ZEBCloudController::registerUndoOfAdd(const std::vector<std::shared_ptr<ZEBDownload>> &made)
{
    ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager();
    if (!undo || made.empty())
        return;
    undo->registerUndo(this, [made] {
        for (const auto &download : made)
            download->deleteWithCompletionHandler([](bool, const ZEBError &) {});
    });
    const bool one = made.size() == 1;
    QString key;
    // While an undo is running, as when a restore is called from one, the action is named after
    // deleting; in all other cases it is named after adding. Each has a singular and a plural
    // form.
    if (undo->isUndoing() && !undo->isRedoing())
        key = one ? QStringLiteral("TableViewRowActionDeleteDownload") : QStringLiteral("UndoManagerUndoDeleteDownloadPlural");
    else
        key = one ? QStringLiteral("UndoManagerUndoAddDownload") : QStringLiteral("UndoManagerUndoAddDownloadPlural");
    undo->setActionName(ZEBLocalizedText::text(key));
}

void ZEBCloudController::raceTitleAgainstUpload(const std::shared_ptr<ZEBDownload> &titled, CompletionHandler completionHandler)
{
    // Exactly one of the two paths starts the upload: the title when it comes
    // in time, else the timer, after which a late title goes up as a change.
    auto started = std::make_shared<bool>(false);
    // Both the title callback and the timer hold a copy of `upload`, but the handler can be moved
    // out only once. It is therefore shared, and `started` must be checked before `upload` is
    // called.
    auto completion = std::make_shared<CompletionHandler>(std::move(completionHandler));
    QPointer<ZEBCloudController> self(this);
    auto upload = [self, completion] {
        if (self)
            self->waitAndUploadNewRequests(std::move(*completion));
    };

    // An extension starts no title check of its own; it uses a cached title or goes straight to
    // the upload.
    ZEBURLDownloadabilityChecking *checker = m_extensionBuild ? nullptr : ZEBURLDownloadabilityChecking::shared();
    const QString cached = ZEBURLDownloadabilityChecking::shared()
                             ? ZEBURLDownloadabilityChecking::shared()->cachedTitleForURL(titled->url())
                             : QString();
    double delay = 0;
    // The cleaned name only decides whether the title shows anything at all; what gets stored is
    // the title as it came.
    if (!ZEBShownText::name(cached).trimmed().isEmpty()) {
        titled->setFilename(cached);
        _updateUserDefaults();
    } else if (checker) {
        // Only a started check earns a delay; with a cached title or no checker it stays 0. A
        // title after 2 seconds starts the upload at once, and the timer at 3 seconds finds
        // `started` set. A title after 5 seconds finds the upload begun under the name taken from
        // the URL, and is sent through updateFilename.
        delay = kTitleWaitSeconds;
        checker->checkURLForDownloadability(titled->url(), [self, started, titled, upload](const QUrl &, const QString &title,
                                                                                          bool, const QString &) {
            if (!self)
                return;
            // A title that reads as nothing (a lone bidirectional mark) is no title.
            const QString name = ZEBShownText::name(title).trimmed().isEmpty() ? QString() : title;
            if (!*started) {
                *started = true;
                // A check that ends without a usable title still starts the upload at once, under
                // the name the request already has.
                if (!name.isEmpty())
                    titled->setFilename(name);
                self->_updateUserDefaults();
                upload();
                self->notifyObserversOfDownloads(ZEBError());
                return;
            }
            if (name.isEmpty())
                return;
            titled->updateFilename(name, -1, ZEBDownloadStateNone, QString(), [](bool, const ZEBError &) {});
            self->_updateUserDefaults();
        });
    }
    auto timer = [started, upload] {
        if (*started)
            return;
        *started = true;
        upload();
    };
    if (delay > 0)
        ZEBDispatch::after(delay, this, std::move(timer));
    else
        ZEBDispatch::main(this, std::move(timer));
}

void ZEBCloudController::waitAndUploadNewRequests(CompletionHandler completionHandler)
{
    // The upload waits for a running sync step to end.
    whenNoStepRuns([this, completionHandler = std::move(completionHandler)]() mutable {
        // Another waiter may have begun a new step before this one gets its turn, so the state is
        // checked again and the wait repeated if needed.
        if (stepRuns()) {
            waitAndUploadNewRequests(std::move(completionHandler));
            return;
        }
        syncUnsyncedDownloadsToCloudWithCompletionHandler(std::move(completionHandler));
    });
}

// Passes false so that this Mac's own record may be synced first; uploadNewRequests passes true
// when it calls itself after that sync.
void ZEBCloudController::syncUnsyncedDownloadsToCloudWithCompletionHandler(CompletionHandler completionHandler)
{
    uploadNewRequests(false, std::move(completionHandler));
}

// Inserts every request that has no sync date. When it has to wait for a running step or for the
// Mac sync, it starts over from the top and collects anew, since the lists may have changed
// meanwhile. `afterMacSync` tells that the Mac sync has already been tried.
void ZEBCloudController::uploadNewRequests(bool afterMacSync, CompletionHandler completionHandler)
{
    DownloadList collected;
    const auto consider = [&](const std::shared_ptr<ZEBDownload> &download) {
        if (download->dateSynced().isValid())
            return;
        // Uploaded before its row answered, a request the row file then
        // refused would come back from the store beside the user's retry.
        if (m_book.awaitsRow(download->recordID()))
            return;
        // An extension answers for the requests it made itself; the ones
        // other processes left in the shared lists are theirs (or the app's)
        // to upload, so their outcome never becomes this caller's answer.
        if (m_extensionBuild && !m_book.requestsMadeHere().contains(download->recordID()))
            return;
        collected.push_back(download);
    };
    for (const auto &download : m_book.downloadsOnThisMac())
        consider(download);
    for (const auto &download : m_book.unassignedDownloads())
        consider(download);
    for (const auto &[macID, list] : m_book.downloadsOnOtherMacs()) {
        for (const auto &download : list)
            consider(download);
    }
    // Nothing to send is a success, answered directly and before the database is looked at, so it
    // also holds without a database.
    if (collected.empty()) {
        if (completionHandler)
            completionHandler(true, ZEBError());
        return;
    }
    if (stepRuns()) {
        whenNoStepRuns([this, afterMacSync, completionHandler = std::move(completionHandler)]() mutable {
            uploadNewRequests(afterMacSync, std::move(completionHandler));
        });
        return;
    }
    if (!m_database) {
        callLater(std::move(completionHandler), false, noDatabaseError());
        return;
    }
    // This Mac's record first, so that the requests name a device that exists.
    // One Mac sync only: an extension never makes that record itself.
    if (!afterMacSync && !m_extensionBuild && (!m_book.localDevice() || !m_book.localDevice()->dateSynced().isValid())) {
        QPointer<ZEBCloudController> self(this);
        syncMacsWithCompletionHandler([self, completionHandler = std::move(completionHandler)](bool success,
                                                                                                const ZEBError &error) mutable {
            if (!self)
                return;
            if (!success) {
                if (completionHandler)
                    completionHandler(false, error);
                return;
            }
            self->uploadNewRequests(true, std::move(completionHandler));
        });
        return;
    }

    // Opens the sync step that finishNewRequestUpload closes through endSyncStep(). While the
    // controller exists, every path through the answers below has to end there, or later uploads
    // would keep waiting.
    m_isSyncing = true;
    QList<ZEBCloudRecord> records;
    // Keeps, by record name, each request together with the field values as sent. The download can
    // change while the answer is awaited, so the answer is handled against these values and not
    // against the current ones alone.
    auto sent = std::make_shared<QHash<QString, SentRequest>>();
    for (const auto &download : collected) {
        const ZEBCloudRecord record = recordFromDownload(*download);
        records.append(record);
        sent->insert(download->recordID(), {download, syncedFieldsOf(record)});
    }
    QPointer<ZEBCloudController> self(this);
    m_database->modifyRecordsInSlices(records, {}, nullptr,
                                      [self, sent, completionHandler = std::move(completionHandler)](
                                          const QList<ZEBCloudRecord> &saved, const QStringList &, const ZEBError &error) mutable {
        if (!self)
            return;
        // Runs even when there is an error, because in a partial failure some records were stored
        // and their requests must still be marked.
        for (const ZEBCloudRecord &record : saved) {
            const auto it = sent->constFind(record.recordName());
            if (it != sent->constEnd())
                self->takeSavedRecord(*it, record);
        }
        // An insert the store refuses because it holds the name already (an
        // earlier attempt whose answer was lost, or another process of this
        // user that uploaded the same request) is no failure: the stored
        // record is adopted, never inserted again.
        QStringList held;
        std::vector<std::pair<QString, ZEBError>> failed;
        // Sorts the refused items. If A is saved, B is already held by the store and C fails for
        // another reason, B goes to `held` and is fetched, while only C is reported as failed.
        if (error && error.code() == ZEBCloudErrorPartialFailure) {
            for (const auto &[name, itemError] : error.itemErrors()) {
                if (itemError.code() == ZEBCloudErrorServerRecordChanged && sent->contains(name))
                    held.append(name);
                else
                    failed.emplace_back(name, itemError);
            }
        }
        // An error of the whole operation is kept apart from the per-item ones, since
        // finishNewRequestUpload gives it precedence.
        const ZEBError operationError = error && error.code() != ZEBCloudErrorPartialFailure ? error : ZEBError();
        if (held.isEmpty()) {
            self->finishNewRequestUpload(operationError, failed, std::move(completionHandler));
            return;
        }
        // The sync step stays open during this second round trip; it is closed only after the
        // stored records have been adopted.
        self->m_database->fetchRecords(held, std::nullopt,
                                       [self, sent, held, failed, operationError, completionHandler = std::move(completionHandler)](
                                           const QHash<QString, ZEBCloudRecord> &fetched, const ZEBError &fetchError) mutable {
            if (!self)
                return;
            for (const QString &name : held) {
                const auto found = fetched.constFind(name);
                if (found != fetched.constEnd()) {
                    self->adoptStoredRecord(*sent->constFind(name), *found);
                    continue;
                }
                // A held record that was not fetched counts as failed with the most exact reason
                // at hand: its own error, else the error of the whole fetch, else "unknown item"
                // when the fetch reported nothing.
                const ZEBError *item = fetchError.itemError(name);
                failed.emplace_back(name, item ? *item : fetchError ? fetchError
                                                                   : ZEBCloudErrors::make(ZEBCloudErrorUnknownItem));
            }
            self->finishNewRequestUpload(operationError, failed, std::move(completionHandler));
        });
    });
}

// Closes the step opened in uploadNewRequests and answers the caller. An operation error outweighs
// the item failures; with neither, the error is empty and also replaces the last one remembered.
void ZEBCloudController::finishNewRequestUpload(const ZEBError &operationError,
                                                const std::vector<std::pair<QString, ZEBError>> &failed,
                                                CompletionHandler completionHandler)
{
    const ZEBError error = operationError ? operationError
                         : failed.empty() ? ZEBError()
                                          : ZEBCloudErrors::partialFailure(failed);
    setLastEncounteredError(error);
    _updateUserDefaults();
    endSyncStep();
    if (error)
        qWarning().noquote() << "error uploading new requests:" << error.description();
    // A request that changed while its insert was under way, or whose stored
    // record it adopted with other values, goes up again as a change.
    if (m_pendingChangeAfterUpload) {
        // Cleared before the call, so that a change noted while updateDownloads runs is not wiped
        // out afterwards.
        m_pendingChangeAfterUpload = false;
        updateDownloads(false, nullptr);
    }
    // A partial failure still counts as success for the flag, with the error passed alongside.
    // Callers that care about single requests must look at the error, as
    // addUnassignedDownloadsAtURLs does.
    const bool success = !error || error.code() == ZEBCloudErrorPartialFailure;
    if (completionHandler)
        completionHandler(success, error);
}
