/*
 * Exercises the static functions of ZEBCloudController that turn devices and downloads into cloud
 * text and back, so no controller object is created. A device becomes a short "key:number" text
 * and then a map; a download becomes a JSON text, which travels under the record key "aD" beside a
 * few plain fields and is then read into a fresh download. Expected texts are spelled out in full,
 * so a change of layout in the writer fails here before it reaches stored records. The last test
 * covers digests and the rules that decide whether a record belongs to a device. Tests share no
 * state beyond one helper and can run in any order.
 */
#include "model/ZEBDownload.h"
#include "model/ZEBHostCategory.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "sync/ZEBCloudController.h"

#include <gtest/gtest.h>

namespace {

using Controller = ZEBCloudController;

// The application name and the ignore-rules flag are left unset on purpose: the golden text
// expects them as "" and false. The link holds "%20" while the file name holds a real space, so a
// mapping that decodes or encodes either one shows up.
std::shared_ptr<ZEBDownload> request(ZEBDownloadState state)
{
    auto download = std::make_shared<ZEBDownload>();
    download->setRecordID(QStringLiteral("0F8E2D3C-1111-2222-3333-444455556666"));
    download->setUrl(QUrl(QStringLiteral("https://example.org/a%20b.zip")));
    download->setFilename(QStringLiteral("a b.zip"));
    download->setFilesize(1234);
    download->setDownloadState(state);
    download->setMacRecordID(QStringLiteral("mac-1"));
    download->setFromDeviceID(QStringLiteral("ABC"));
    // Half a second has an exact binary form, so the date is written as 700000000.5 with no
    // rounding digits.
    download->setDateAssigned(ZEBReferenceDate::dateFromReferenceSeconds(700000000.5));
    return download;
}

} // namespace

// The status goes out as its enum number, here 3 for unavailable and 1 for available, and both
// flags as 0 or 1. Renumbering the enum would therefore change the meaning of stored texts.
TEST(MacRecordCodec, WritesAndReadsTheAdditionalDataText)
{
    ZEBRegisteredDevice device;
    device.setStatus(ZEBDeviceStatusUnavailable);
    device.setNameChangedManually(true);
    EXPECT_EQ(Controller::_additionalMacDataStringFromMacObject(device), QStringLiteral("st:3;cM:1;ios:0"));
    device.setStatus(ZEBDeviceStatusAvailable);
    device.setNameChangedManually(false);
    device.setIsiOSDevice(true);
    EXPECT_EQ(Controller::_additionalMacDataStringFromMacObject(device), QStringLiteral("st:1;cM:0;ios:1"));

    // The reader skips bad parts instead of refusing the text. "foo" has no colon and is dropped,
    // "x" and a missing number give 0, "12abc" gives its leading digits 12, and ":5" is kept under
    // an empty key.
    const struct {
        const char *text;
        QMap<QString, qint64> values;
    } cases[] = {
        {"st:2;cM:1;ios:0", {{"st", 2}, {"cM", 1}, {"ios", 0}}},
        {"st:x;foo;bar:7", {{"st", 0}, {"bar", 7}}},
        {"st:12abc;:5;cM:", {{"st", 12}, {"", 5}, {"cM", 0}}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Controller::_additionalMacDataDictFromString(QString::fromUtf8(c.text)), c.values) << c.text;
}

// The comparison covers the whole text: keys in alphabetical order, two spaces of indent, a space
// on both sides of the colon and no newline after the closing brace. The state number 3 is written
// as the text "s3", and whole numbers have no decimal part.
TEST(DownloadRecordCodec, GoldenTextOfARequest)
{
    const auto download = request(ZEBDownloadStateWaitingInQueue);
    EXPECT_EQ(Controller::_additionalDownloadDataFromDownload(*download).toStdString(),
              "{\n"
              "  \"da\" : 700000000.5,\n"
              "  \"ea\" : \"\",\n"
              "  \"fID\" : \"ABC\",\n"
              "  \"fs\" : 1234,\n"
              "  \"ir\" : false,\n"
              "  \"st\" : \"s3\"\n"
              "}");

    // No date, no sender, no application: 0 and empty texts; strings are escaped.
    auto bare = std::make_shared<ZEBDownload>();
    // A size of -1 must stay -1 and not be clamped to 0. In the application name, the quotes, the
    // newline and the backslash each become a two-character escape.
    bare->setFilesize(-1);
    bare->setIgnoresRules(true);
    bare->setExternalAppUsedToDownload(QStringLiteral("Say \"hi\"\n\\"));
    EXPECT_EQ(Controller::_additionalDownloadDataFromDownload(*bare).toStdString(),
              "{\n"
              "  \"da\" : 0,\n"
              "  \"ea\" : \"Say \\\"hi\\\"\\n\\\\\",\n"
              "  \"fID\" : \"\",\n"
              "  \"fs\" : -1,\n"
              "  \"ir\" : true,\n"
              "  \"st\" : \"s0\"\n"
              "}");
}

// Follows the state number through the writer, the reader and finally a download filled from a
// record. The writer turns 0 to 15 into "s" texts and the reader turns them back into numbers.
TEST(DownloadRecordCodec, StateRewritingBothWays)
{
    // Written form per state: 1 is stored as 2; two-digit states stay whole.
    for (int state = 0; state <= 13; ++state) {
        const QString text = Controller::_additionalDownloadDataFromDownload(*request(ZEBDownloadState(state)));
        const int stored = state == 1 ? 2 : state;
        // The closing quote keeps "s1" from matching "s10", and the newline straight after it
        // shows that "st" is the last member, with no comma behind it.
        EXPECT_TRUE(text.contains(QStringLiteral("\"st\" : \"s%1\"\n").arg(stored))) << state << text.toStdString();
        const auto members = Controller::_additionalDownloadDataDictionaryFromData(text);
        ASSERT_TRUE(members);
        // A text such as "s3" would convert to 0, so getting 3 back proves that the reader has
        // removed the "s" form.
        EXPECT_EQ(members->value(QStringLiteral("st")).toInt(), stored);
    }
    EXPECT_TRUE(Controller::_additionalDownloadDataFromDictionary({{QStringLiteral("st"), 15}}).contains(QStringLiteral("\"s15\"")));
    // Outside 0..15 nothing is rewritten, and nothing is cut into a broken text.
    for (int state : {16, 100, 123}) {
        // 100 and 123 begin with 10 and 12, which are valid states. Rewriting just those two
        // digits would leave something like "s10" followed by a stray 0, which no longer parses.
        const QString text = Controller::_additionalDownloadDataFromDictionary({{QStringLiteral("st"), state}});
        EXPECT_TRUE(text.contains(QStringLiteral("\"st\" : %1\n").arg(state))) << text.toStdString();
        EXPECT_EQ(Controller::_additionalDownloadDataDictionaryFromData(text)->value(QStringLiteral("st")).toInt(), state);
    }

    // An empty optional means the reader must refuse the text altogether. "s1" reads as 1 and not
    // 2, because the change from 1 to 2 belongs to the writer alone.
    const struct {
        const char *text;
        std::optional<int> state;
    } reads[] = {
        {"{\n  \"st\" : \"s10\"\n}", 10},
        {"{\n  \"st\" : \"s1\"\n}", 1},
        {"{\n  \"st\" : 4\n}", 4},   // another client's plain number
        {"{\"st\":\"s3\"}", 0},      // a state text in any other form reads as 0
        {"[1, 2]", std::nullopt},    // not an object
        {"{\"st\" : ", std::nullopt}, // not JSON
        {"", std::nullopt},
    };
    for (const auto &r : reads) {
        const auto members = Controller::_additionalDownloadDataDictionaryFromData(QString::fromUtf8(r.text));
        // This has to be an ASSERT: the lines below dereference both optionals, which is valid
        // only when they agree. Refused texts have no state to compare and are skipped.
        ASSERT_EQ(members.has_value(), r.state.has_value()) << r.text;
        if (!members)
            continue;
        // The same text is also read through a record, to show that filling a download gives the
        // same state as the reader alone.
        ZEBCloudRecord record(QStringLiteral("Download"), QStringLiteral("x"));
        record.setObject(QStringLiteral("aD"), QString::fromUtf8(r.text));
        ZEBDownload download;
        Controller::fillDownloadFromRecord(download, record);
        EXPECT_EQ(int(download.downloadState()), *r.state) << r.text;
    }
}

TEST(DownloadRecordCodec, RequestAndRecordMappings)
{
    const auto original = request(ZEBDownloadStateUnsynced);
    // Values that are easy to lose on the way: a negative size, null texts for application and
    // sender, and a flag that differs from its default.
    original->setFilesize(-1);
    original->setExternalAppUsedToDownload(QString());
    original->setFromDeviceID(QString());
    original->setIgnoresRules(true);

    const ZEBCloudRecord record = Controller::recordFromDownload(*original);
    EXPECT_EQ(record.recordType(), QStringLiteral("Download"));
    EXPECT_EQ(record.recordName(), original->recordID());
    EXPECT_EQ(record.object(QStringLiteral("url")).toString(), QStringLiteral("https://example.org/a%20b.zip"));
    EXPECT_EQ(record.object(QStringLiteral("fN")).toString(), QStringLiteral("a b.zip"));
    EXPECT_EQ(record.object(QStringLiteral("mID")).toString(), QStringLiteral("mac-1"));
    // The four keys are "url", "fN", "mID" and "aD". The record ID is no field of its own; it
    // travels as the record name.
    EXPECT_EQ(record.allKeys().size(), 4);

    ZEBDownload back;
    Controller::fillDownloadFromRecord(back, record);
    EXPECT_EQ(back.url(), original->url());
    EXPECT_EQ(back.filename(), original->filename());
    EXPECT_EQ(back.filesize(), -1);
    // Unsynced is state 1 and is written as "s2", so the reading side sees a download that is
    // already synced.
    EXPECT_EQ(back.downloadState(), ZEBDownloadStateSynced);
    EXPECT_EQ(back.fromDeviceID(), QStringLiteral(""));
    // Qt treats a null and an empty string as equal, so the comparison above cannot tell them
    // apart. The null sender went out as "" and must come back empty but not null.
    EXPECT_FALSE(back.fromDeviceID().isNull());
    EXPECT_EQ(back.externalAppUsedToDownload(), QStringLiteral(""));
    EXPECT_TRUE(back.ignoresRules());
    EXPECT_EQ(back.dateAssigned(), original->dateAssigned());
    // The record carries neither of these two values; filling a download from it sets them.
    EXPECT_TRUE(back.changesSynced());
    EXPECT_TRUE(back.dateSynced().isValid());

    // Unassigned, no link, no name: "mID" is "", "url" and "fN" are absent,
    // and reading it back leaves the assignment date alone.
    ZEBDownload unassigned;
    unassigned.setRecordID(QStringLiteral("u"));
    const ZEBCloudRecord bare = Controller::recordFromDownload(unassigned);
    EXPECT_TRUE(bare.hasKey(QStringLiteral("mID")));
    EXPECT_EQ(bare.object(QStringLiteral("mID")).toString(), QStringLiteral(""));
    EXPECT_FALSE(bare.hasKey(QStringLiteral("url")));
    EXPECT_FALSE(bare.hasKey(QStringLiteral("fN")));
    ZEBDownload target;
    const QDateTime kept = ZEBReferenceDate::dateFromReferenceSeconds(5);
    // Five seconds after the reference date differs from the reference date itself, so a missing
    // date written as 0 and then read back over this one would be noticed.
    target.setDateAssigned(kept);
    Controller::fillDownloadFromRecord(target, bare);
    EXPECT_EQ(target.dateAssigned(), kept);
    EXPECT_TRUE(target.url().isEmpty());
    EXPECT_TRUE(target.filename().isNull());

    // A record of another device without "aD" and with a hostile name: the
    // name is kept as it stands, everything else reads as its neutral value.
    ZEBCloudRecord foreign(QStringLiteral("Download"), QStringLiteral("from-elsewhere"));
    foreign.setObject(QStringLiteral("mID"), QStringLiteral("mac-2"));
    foreign.setObject(QStringLiteral("fN"), QStringLiteral("../../.config/autostart/x.desktop"));
    ZEBDownload filled;
    Controller::fillDownloadFromRecord(filled, foreign);
    EXPECT_EQ(filled.filename(), QStringLiteral("../../.config/autostart/x.desktop"));
    EXPECT_EQ(filled.filesize(), 0);
    EXPECT_EQ(filled.downloadState(), ZEBDownloadStateNone);
    // With no "aD" there is no date to read, and the new download ends up at second 0 of the
    // reference calendar.
    EXPECT_EQ(filled.dateAssigned(), ZEBReferenceDate::referenceDate());

    // The application another computer says took the link is shown in rows
    // and notifications: it reads as any name from outside does.
    ZEBCloudRecord opened(QStringLiteral("Download"), QStringLiteral("opened-elsewhere"));
    // The JSON escapes decode to a right-to-left override, a right-to-left mark and a bell
    // character. All three are removed and the letters keep their stored order, giving "yalp". The
    // file name above, by contrast, is not altered.
    opened.setObject(QStringLiteral("aD"), QStringLiteral("{\"ea\" : \"\\u202Eyalp\\u200F\\u0007\"}"));
    ZEBDownload taken;
    Controller::fillDownloadFromRecord(taken, opened);
    EXPECT_EQ(taken.externalAppUsedToDownload(), QStringLiteral("yalp"));

    // An existing record is changed in place and keeps its other fields.
    ZEBCloudRecord existing(QStringLiteral("Download"), original->recordID());
    // The mapping has no field called "other", so the 7 survives only if the result is built on
    // the record passed in.
    existing.setObject(QStringLiteral("other"), 7);
    const ZEBCloudRecord updated = Controller::recordFromDownload(*original, existing);
    EXPECT_EQ(updated.object(QStringLiteral("other")).toInt(), 7);
}

TEST(CloudIdentity, HashAndDeviceMatching)
{
    // Null and empty input give an empty text instead of the digest of zero bytes, so a missing
    // value still looks missing after hashing.
    EXPECT_EQ(Controller::_hashOfString(QString()), QStringLiteral(""));
    EXPECT_EQ(Controller::_hashOfString(QStringLiteral("")), QStringLiteral(""));
    // This is the well-known SHA-256 test value for "abc", in lower-case hex.
    EXPECT_EQ(Controller::_hashOfString(QStringLiteral("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    ZEBRegisteredDevice device;
    device.setRecordID(QStringLiteral("rec"));
    const QString zero = ZEBHostCategory::allZeroHardwareAddressDigest();
    device.setMACAddress(zero);
    device.setSerialNumber(QStringLiteral(""));
    // Shared all-zero address and empty serial never match; the name does.
    EXPECT_FALSE(Controller::recordMatchesDevice(QStringLiteral("other"), zero, QStringLiteral(""), device));
    // An empty record name does not match either, although address and serial are the same on both
    // sides.
    EXPECT_FALSE(Controller::recordMatchesDevice(QStringLiteral(""), zero, QStringLiteral(""), device));
    EXPECT_TRUE(Controller::recordMatchesDevice(QStringLiteral("rec"), QStringLiteral(""), QStringLiteral(""), device));
    device.setSerialNumber(QStringLiteral("s1"));
    // The serial number is enough on its own: the names differ and the address is empty.
    EXPECT_TRUE(Controller::recordMatchesDevice(QStringLiteral("other"), QStringLiteral(""), QStringLiteral("s1"), device));
    device.setRecordID(QString());
    // Two null record names are equal as strings, yet they must not count as the same device.
    EXPECT_FALSE(Controller::recordMatchesDevice(QString(), QStringLiteral(""), QStringLiteral(""), device));
}
