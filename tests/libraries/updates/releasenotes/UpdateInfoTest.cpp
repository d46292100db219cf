/*
 * Checks how release notes are decoded from the server's JSON, stored in a second, keyed JSON
 * form, and shown in the user's language and date format. The builders return valid objects that a
 * table entry changes in one or two places, so a failure points to that change. The server form is
 * strict about required members and change entries but drops unusable optional ones, while the
 * keyed form refuses them. The language list and the default locale are process-wide, so the cases
 * that set them also put them back.
 */
#include "libraries/updates/releasenotes/UpdateInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// A note with every required member; `extra` is merged in (null removes).
QJsonObject note(const QJsonObject &extra = {})
{
    // The two flags are numbers here because the server's format wants them so; true or "1" is
    // refused. Format 2 is accepted, while format 3 is used below as an unknown one.
    QJsonObject o{{"version", "3.1"},           {"build", "310"},
                  {"releaseDate", 800000000.5}, {"isPublic", 1},
                  {"automaticallyShowInApp", 0}, {"internalInfoVersion", 2}};
    // Only members at the top level are removed by null. A null deeper inside, such as in a
    // changeText object, is inserted as it stands and reaches the decoder.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().isNull())
            o.remove(it.key());
        else
            o.insert(it.key(), it.value());
    }
    return o;
}

QJsonObject change(const QJsonObject &extra = {})
{
    // In a change entry the emphasis is a real boolean, unlike the flags of the note, and the
    // number 1 is refused there.
    QJsonObject o{{"build", "301"}, {"changeText", QJsonObject{{"en", "Faster"}, {"de", "Schneller"}}}, {"emphasized", false}};
    // Merges in the same way as note(): null takes a member out, and another value adds or
    // replaces it.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().isNull())
            o.remove(it.key());
        else
            o.insert(it.key(), it.value());
    }
    return o;
}

// The language override is static and would carry over into later cases, so it is cleared after
// each one.
class Languages : public ::testing::Test
{
protected:
    void TearDown() override { UpdateInfo::setUserLanguagesForTesting(std::nullopt); }
};

} // namespace

using Records = Languages;

TEST_F(Records, DecodingFollowsTheServersRules)
{
    // Fixes the language, so that the texts of the full change come out in English whatever the
    // machine's settings are.
    UpdateInfo::setUserLanguagesForTesting(QStringList{"en"});
    using E = UpdateInfo::DecodeErr;
    const QJsonArray oneChange{change()};
    // An entry without an error must decode and then pass its check; one with an error must give
    // no result and exactly that error. Format 3 combined with a numeric build reports the wrong
    // value, so a type error takes precedence over the unknown format.
    const struct {
        const char *name;
        QJsonObject object;
        std::optional<E> error;
        std::function<void(const UpdateInfo &)> check;
    } cases[] = {
        {"complete", note(), std::nullopt, [](const UpdateInfo &i) {
             EXPECT_EQ(i.version, "3.1");
             EXPECT_EQ(i.build, "310");
             EXPECT_EQ(i.releaseDate, 800000000.5);
             EXPECT_TRUE(i.isPublic);
             EXPECT_FALSE(i.automaticallyShowInApp);
             // Lists that the server did not send stay absent and do not become empty lists.
             EXPECT_FALSE(i.headlineStrings);
             EXPECT_FALSE(i.features);
         }},
        {"format 3 without lists", note({{"internalInfoVersion", 3}}), E::unknownInfoInternalVersion, {}},
        {"format 3 with a bad type first", note({{"internalInfoVersion", 3}, {"build", 310}}), E::wrongValue, {}},
        {"isPublic 0", note({{"isPublic", 0}}), std::nullopt, [](const UpdateInfo &i) { EXPECT_FALSE(i.isPublic); }},
        {"isPublic 2", note({{"isPublic", 2}}), std::nullopt, [](const UpdateInfo &i) { EXPECT_FALSE(i.isPublic); }},
        {"isPublic -1", note({{"isPublic", -1}}), std::nullopt, [](const UpdateInfo &i) { EXPECT_FALSE(i.isPublic); }},
        {"isPublic text", note({{"isPublic", "1"}}), E::wrongValue, {}},
        {"isPublic true", note({{"isPublic", true}}), E::wrongValue, {}},
        {"isPublic 1.5", note({{"isPublic", 1.5}}), E::wrongValue, {}},
        {"automatic 1", note({{"automaticallyShowInApp", 1}}), std::nullopt,
         [](const UpdateInfo &i) { EXPECT_TRUE(i.automaticallyShowInApp); }},
        {"missing version", note({{"version", QJsonValue::Null}}), E::wrongValue, {}},
        {"date as text", note({{"releaseDate", "800000000"}}), E::wrongValue, {}},
        {"empty blogURL", note({{"blogURL", ""}}), std::nullopt, [](const UpdateInfo &i) { EXPECT_FALSE(i.blogURL); }},
        {"blogURL", note({{"blogURL", "https://example.org/blog"}, {"footerLink", 5}}), std::nullopt,
         [](const UpdateInfo &i) {
             EXPECT_EQ(i.blogURL, QUrl("https://example.org/blog"));
             // The footer link was sent as the number 5. As an optional member it is dropped and
             // the note remains valid.
             EXPECT_FALSE(i.footerLink);
         }},
        {"change with empty changeText",
         note({{"featureStrings", QJsonArray{change({{"changeText", QJsonObject{}}})}}}), E::wrongValue, {}},
        {"change with only empty texts",
         note({{"featureStrings", QJsonArray{change({{"changeText", QJsonObject{{"en", ""}, {"", "x"}}}})}}}),
         E::wrongValue, {}},
        {"change with a null text", note({{"featureStrings", QJsonArray{change({{"changeText", QJsonObject{{"en", QJsonValue::Null}}}})}}}),
         E::wrongValue, {}},
        {"change with emphasized 1", note({{"bugfixStrings", QJsonArray{change({{"emphasized", 1}})}}}), E::wrongValue, {}},
        {"second change bad", note({{"featureStrings", QJsonArray{change(), change({{"build", QJsonValue::Null}})}}}),
         E::wrongValue, {}},
        {"specialThanks text", note({{"featureStrings", QJsonArray{change({{"specialThanks", "Ann"}})}}}), E::wrongValue, {}},
        {"specialThanks empty", note({{"featureStrings", QJsonArray{change({{"specialThanks", QJsonObject{}}})}}}),
         std::nullopt, [](const UpdateInfo &i) {
             ASSERT_TRUE(i.features);
             // An empty thanks object counts as none, whereas an empty changeText makes the note
             // invalid, since a change has to have a text.
             EXPECT_FALSE(i.features->first().specialThanks);
         }},
        {"featureStrings empty", note({{"featureStrings", QJsonArray{}}}), std::nullopt,
         [](const UpdateInfo &i) { EXPECT_FALSE(i.features); }},
        {"featureStrings text", note({{"featureStrings", "new"}}), std::nullopt,
         [](const UpdateInfo &i) { EXPECT_FALSE(i.features); }},
        {"featureStrings of texts", note({{"featureStrings", QJsonArray{"a", "b"}}}), std::nullopt,
         [](const UpdateInfo &i) { EXPECT_FALSE(i.features); }},
        {"headline of nulls", note({{"headlineStrings", QJsonObject{{"text", QJsonObject{{"en", QJsonValue::Null}}}}}}),
         std::nullopt, [](const UpdateInfo &i) { EXPECT_FALSE(i.headlineStrings); }},
        {"headline text not object", note({{"headlineStrings", QJsonObject{{"text", "Hi"}}}}), std::nullopt,
         [](const UpdateInfo &i) { EXPECT_FALSE(i.headlineStrings); }},
        {"headline with a number", note({{"headlineStrings", QJsonObject{{"text", QJsonObject{{"en", "Hi"}, {"de", 5}}}}}}),
         std::nullopt, [](const UpdateInfo &i) { EXPECT_FALSE(i.headlineStrings); }},
        {"full change", note({{"improvementStrings", QJsonArray{change({{"emphasized", true},
                                                                        {"link", "https://example.org/a.mp4"},
                                                                        {"emphasizeSymbol", "star"},
                                                                        {"specialThanks", QJsonObject{{"en", "Thanks, Ann"}}}})}}}),
         std::nullopt, [](const UpdateInfo &i) {
             ASSERT_TRUE(i.improvements);
             const auto &c = i.improvements->first();
             EXPECT_EQ(c.build, "301");
             // The server calls this member "emphasized" and bug fixes "bugfixStrings"; the
             // decoded record and its keyed form use their own names.
             EXPECT_TRUE(c.isEmphasized);
             EXPECT_EQ(c.link, QUrl("https://example.org/a.mp4"));
             EXPECT_EQ(c.emphasizeSymbol, QString("star"));
             EXPECT_EQ(c.localizedText(), QString("Faster"));
             EXPECT_EQ(c.localizedSpecialThanks(), QString("Thanks, Ann"));
         }},
    };
    for (const auto &c : cases) {
        UpdateInfo::DecodeErr error = UpdateInfo::DecodeErr::wrongValue;
        const auto info = UpdateInfo::fromServerJSON(c.object, &error);
        if (c.error) {
            EXPECT_FALSE(info) << c.name;
            EXPECT_EQ(error, *c.error) << c.name;
        } else {
            // Has to be an ASSERT, because the check dereferences the result. A failure here ends
            // the loop and the later entries are not run.
            ASSERT_TRUE(info) << c.name;
            // Calling an empty std::function would throw, so entries without a check are skipped.
            if (c.check)
                c.check(*info);
        }
    }
}

// The user's languages are tried in order. With de-DE and en-US, German finds nothing in the first
// list, and en-US then matches "en" by its language part. A plain "pt" takes the first regional
// text listed, pt-BR, and "pt_BR" is treated like "pt-BR".
TEST_F(Languages, TheUsersLanguagesPickTheTextExactlyThenByLanguage)
{
    const QList<UpdateInfo::InfoText> frEn{{"fr", "Bonjour"}, {"en", "Hello"}};
    const QList<UpdateInfo::InfoText> frIt{{"fr", "Bonjour"}, {"it", "Ciao"}};
    const QList<UpdateInfo::InfoText> regional{{"en", "Hello"}, {"pt-BR", "Olá BR"}, {"pt-PT", "Olá PT"}};
    const QList<UpdateInfo::InfoText> withEn{{"de", "Hallo"}, {"en", "Hello"}};
    const struct {
        QStringList user;
        QList<UpdateInfo::InfoText> texts;
        std::optional<QString> expected;
    } cases[] = {
        {{"de-DE", "en-US"}, frEn, QString("Hello")},
        {{"fr-FR"}, frEn, QString("Bonjour")},
        {{"ja"}, frIt, QString("Bonjour")},          // nothing matches: the first listed locale
        {{"ja"}, withEn, QString("Hello")},          // nothing matches: "en" when listed
        {{"pt-PT", "en"}, regional, QString("Olá PT")}, // exact before language only
        {{"pt_BR"}, regional, QString("Olá BR")},
        {{"pt"}, regional, QString("Olá BR")},
        {{"en"}, {}, std::nullopt},
    };
    for (const auto &c : cases) {
        UpdateInfo::setUserLanguagesForTesting(c.user);
        EXPECT_EQ(UpdateInfo::localizedText(c.texts), c.expected) << c.user.join(',').toStdString();
    }
    // An absent list gives no text, the same result as the empty list in the table.
    EXPECT_EQ(UpdateInfo::localizedText(std::nullopt), std::nullopt);
}

// Fills some optional fields and leaves others unset, so that the keys show both how set fields
// are written and that unset ones are left out.
TEST_F(Records, TheKeyedFormRoundTripsAndUsesTheFieldNames)
{
    UpdateInfo info;
    info.version = "3.1";
    info.build = "310";
    info.releaseDate = 800000000.5;
    info.isPublic = true;
    info.blogURL = QUrl("https://example.org/blog");
    info.headlineStrings = QList<UpdateInfo::InfoText>{{"en", "Hi"}};
    UpdateInfo::ChangeEntry entry;
    entry.build = "301";
    entry.text = {{"en", "Faster"}};
    entry.isEmphasized = true;
    entry.emphasizeSymbol = "star";
    info.bugfixes = QList<UpdateInfo::ChangeEntry>{entry};

    // keys() is sorted, so the order is stable. automaticallyShowInApp was not set above but is a
    // required field and is written all the same; features and improvements are absent and do not
    // appear.
    const QJsonObject keyed = info.toKeyedJSON();
    EXPECT_EQ(keyed.keys(), (QStringList{"automaticallyShowInApp", "blogURL", "bugfixes", "build", "headlineStrings",
                                         "isPublic", "releaseDate", "version"}));
    EXPECT_EQ(keyed.value("bugfixes").toArray().first().toObject().keys(),
              (QStringList{"build", "emphasizeSymbol", "isEmphasized", "text"}));
    // Goes through JSON text and not just the object, so that writing and parsing, with the half
    // second in the date, are part of the round trip.
    const auto back = UpdateInfo::fromKeyedJSON(QJsonDocument::fromJson(QJsonDocument(keyed).toJson()).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, info);

    QJsonObject missing = keyed;
    missing.remove("isPublic");
    EXPECT_FALSE(UpdateInfo::fromKeyedJSON(missing)) << "required fields are required";
    QJsonObject wrong = keyed;
    // Text in place of a list is refused here, while the server form ignores it in
    // "featureStrings".
    wrong.insert("features", "none");
    EXPECT_FALSE(UpdateInfo::fromKeyedJSON(wrong));
}

TEST(ReleaseDate, IsWrittenAsAMediumDateInTheUsersLocale)
{
    // A default-constructed QLocale is the current default. It is kept because setDefault()
    // changes the whole process.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 2026-06-01 12:00 UTC
    const double seconds = 802008000;
    // The seconds count from the start of 2001 in UTC: 9282 days of 86400 seconds plus 43200 make
    // 802008000. Noon was chosen well for a date test, as it is June 1 in time zones from UTC-12
    // to just below UTC+12.
    EXPECT_EQ(UpdateInfo::mediumDateString(seconds), QString("Jun 1, 2026"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(UpdateInfo::mediumDateString(seconds), QString("01.06.2026"));
    QLocale::setDefault(before);
}
