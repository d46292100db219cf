/*
 * Turns release notes from JSON into UpdateInfo values and back, and picks the texts and dates to
 * show the user. Notes come in by two routes: the server's form, where most optional members that
 * cannot be read are dropped, and the keyed form, where a present member of the wrong type refuses
 * the note. Text lookups pass through one language rule, which compares the locales of a list with
 * the user's languages. The only shared state is the language override; it has no lock, so it must
 * not be changed while another thread looks up texts.
 */
#include "libraries/updates/releasenotes/UpdateInfo.h"

#include "platform/dates/ZEBReferenceDate.h"

#include <QJsonArray>
#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

namespace {

// Holds the override shared by userLanguages() and setUserLanguagesForTesting(). No value means
// QLocale decides, while an empty list is a real override under which no locale is preferred.
std::optional<QStringList> &userLanguagesOverride()
{
    static std::optional<QStringList> languages;
    return languages;
}

// A JSON number that is a whole value (true/false and 1.5 are not).
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // Up to 2^53 a double holds whole numbers exactly, so the bound rules out values that were
    // already rounded and keeps the cast below within the range of qint64.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

// A link that is missing, not text, empty or malformed reads as no link. Callers store the result
// as it is, so a bad link never refuses a note.
std::optional<QUrl> urlValue(const QJsonValue &value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    // Strict parsing rejects malformed text, where the default tolerant mode would try to repair
    // it.
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

// Pairs with a non-empty locale and a non-empty text. `allowNull` admits null
// values (skipped); any other non-text value refuses the whole object.
std::optional<QList<UpdateInfo::InfoText>> infoTexts(const QJsonObject &object, bool allowNull, bool *wellFormed)
{
    QList<UpdateInfo::InfoText> texts;
    *wellFormed = true;
    // QJsonObject iterates in sorted key order, not in the order of the reply. {"fr": …, "de": …}
    // therefore gives de before fr, and this order decides which locale is "the first" in
    // localizedText().
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.value().isNull() && allowNull)
            continue;
        if (!it.value().isString()) {
            *wellFormed = false;
            return std::nullopt;
        }
        if (!it.key().isEmpty() && !it.value().toString().isEmpty())
            texts.append({it.key(), it.value().toString()});
    }
    // No usable pair also gives nullopt, but wellFormed stays true. Callers need the flag to tell
    // an object without texts from a refused one.
    if (texts.isEmpty())
        return std::nullopt;
    return texts;
}

// The server's text-list object {"text": {locale: text-or-null}}; never an error.
std::optional<QList<UpdateInfo::InfoText>> textList(const QJsonValue &member)
{
    if (!member.isObject())
        return std::nullopt;
    const QJsonValue text = member.toObject().value(QLatin1String("text"));
    if (!text.isObject())
        return std::nullopt;
    bool wellFormed = false;
    // Nulls are admitted here: {"en": "Hi", "de": null} gives the en text alone, while {"en":
    // "Hi", "de": 5} gives no list at all.
    auto texts = infoTexts(text.toObject(), true, &wellFormed);
    return wellFormed ? texts : std::nullopt;
}

// An array of change objects; one bad object refuses the note.
bool changeList(const QJsonValue &member, std::optional<QList<UpdateInfo::ChangeEntry>> *out,
                UpdateInfo::DecodeErr *error)
{
    *out = std::nullopt;
    // Returning true with no list means the member counts as absent. Only a change object that
    // fails to decode makes this function return false.
    if (!member.isArray())
        return true;
    const QJsonArray array = member.toArray();
    if (array.isEmpty())
        return true;
    // The element types are checked in a pass of their own, before any decoding. A mixed array
    // such as [{}, 3] thus yields no list and no error, although {} alone would refuse the note.
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return true; // not an array of objects: no list, no error
    }
    QList<UpdateInfo::ChangeEntry> entries;
    for (const QJsonValue &element : array) {
        auto entry = UpdateInfo::ChangeEntry::fromServerJSON(element.toObject(), error);
        // The error was already set by ChangeEntry::fromServerJSON(), and the list stays unset
        // because it is stored only after the last entry has been read.
        if (!entry)
            return false;
        entries.append(*entry);
    }
    *out = entries;
    return true;
}

// Writes an array of pairs rather than an object keyed by locale, because an object would sort its
// keys and lose the order of the list. keyedTexts() reads this shape back.
QJsonArray textsToJSON(const QList<UpdateInfo::InfoText> &texts)
{
    QJsonArray array;
    for (const auto &t : texts)
        array.append(QJsonObject{{QStringLiteral("locale"), t.locale}, {QStringLiteral("text"), t.text}});
    return array;
}

// Keyed reads: a required member must be there with its type; an optional one
// may be missing, but when present it must have its type.
bool keyedTexts(const QJsonObject &object, const QString &key, bool required,
                std::optional<QList<UpdateInfo::InfoText>> *out)
{
    *out = std::nullopt;
    // A member holding null counts as present, so it goes on to the type check and is refused even
    // when the key is optional.
    if (!object.contains(key))
        return !required;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return false;
    // An empty array gives an empty list and not nullopt, so a list that was empty when written
    // stays distinct from one that was missing.
    QList<UpdateInfo::InfoText> texts;
    for (const QJsonValue &element : value.toArray()) {
        const QJsonObject o = element.toObject();
        // toObject() on anything else yields an empty object, so reading it before this check does
        // no harm. One bad element refuses the whole list.
        if (!element.isObject() || !o.value(QLatin1String("locale")).isString()
            || !o.value(QLatin1String("text")).isString())
            return false;
        texts.append({o.value(QLatin1String("locale")).toString(), o.value(QLatin1String("text")).toString()});
    }
    *out = texts;
    return true;
}

// Unlike urlValue(), a value that is not text refuses the object instead of reading as no link.
// Whether the text forms a valid URL is not checked here.
bool keyedURL(const QJsonObject &object, const QString &key, std::optional<QUrl> *out)
{
    *out = std::nullopt;
    if (!object.contains(key))
        return true;
    if (!object.value(key).isString())
        return false;
    *out = QUrl(object.value(key).toString());
    return true;
}

// Stricter than changeList(): a member that is no array, or an element that is no object, refuses
// the note. An empty array comes back as an empty list, so it survives a round trip.
bool keyedChanges(const QJsonObject &object, const QString &key, std::optional<QList<UpdateInfo::ChangeEntry>> *out)
{
    *out = std::nullopt;
    if (!object.contains(key))
        return true;
    if (!object.value(key).isArray())
        return false;
    QList<UpdateInfo::ChangeEntry> entries;
    for (const QJsonValue &element : object.value(key).toArray()) {
        if (!element.isObject())
            return false;
        auto entry = UpdateInfo::ChangeEntry::fromKeyedJSON(element.toObject());
        if (!entry)
            return false;
        entries.append(*entry);
    }
    *out = entries;
    return true;
}

QJsonArray changesToJSON(const QList<UpdateInfo::ChangeEntry> &entries)
{
    QJsonArray array;
    for (const auto &e : entries)
        array.append(e.toKeyedJSON());
    return array;
}

// Brings tags to one form for comparison, for instance "zh_Hant" to "zh-hant". The result is never
// handed out; callers get the spelling that stood in their own list.
QString normalizedTag(const QString &tag)
{
    QString t = tag;
    t.replace(u'_', u'-');
    return t.toLower();
}

// Takes the part before the first separator: "pt_BR" gives "pt", and "de" stays "de".
QString languageOf(const QString &tag)
{
    return normalizedTag(tag).section(u'-', 0, 0);
}

} // namespace

// ---------------------------------------------------------------- language rule

QStringList UpdateInfo::userLanguages()
{
    if (userLanguagesOverride())
        return *userLanguagesOverride();
    return QLocale().uiLanguages();
}

void UpdateInfo::setUserLanguagesForTesting(std::optional<QStringList> languages)
{
    userLanguagesOverride() = std::move(languages);
}

QStringList UpdateInfo::preferredLocalizations(const QStringList &available)
{
    QStringList result;
    for (const QString &language : userLanguages()) {
        const QString wanted = normalizedTag(language);
        QString match;
        // The exact pass runs over the whole list before the language-only pass may start. For the
        // user language pt-BR and the list pt-PT, pt-BR, a single combined pass would stop at
        // pt-PT.
        for (const QString &candidate : available) {
            if (normalizedTag(candidate) == wanted) {
                match = candidate;
                break;
            }
        }
        // A null match means that nothing was found yet. The second pass takes the first candidate
        // of the same language, so en-GB accepts en-US when no exact en-GB is listed.
        if (match.isNull()) {
            for (const QString &candidate : available) {
                if (languageOf(candidate) == languageOf(language)) {
                    match = candidate;
                    break;
                }
            }
        }
        // Two user languages can end at the same candidate, as en-US and en-GB both do when only
        // en is listed. It is kept once, at the place of the earlier language.
        if (!match.isNull() && !result.contains(match))
            result.append(match);
    }
    return result;
}

std::optional<QString> UpdateInfo::localizedText(const std::optional<QList<InfoText>> &texts)
{
    if (!texts || texts->isEmpty())
        return std::nullopt;
    QStringList locales;
    for (const auto &t : *texts)
        locales.append(t.locale);
    // With texts in de, en and fr, a user reading fr-CH gets fr and a user reading only ja gets
    // en. Without the en text, the ja user gets de, the first of the list.
    const QStringList preferred = preferredLocalizations(locales);
    QString chosen;
    if (!preferred.isEmpty())
        chosen = preferred.first();
    else if (locales.contains(QLatin1String("en")))
        chosen = QStringLiteral("en");
    else
        chosen = locales.first();
    // chosen is an entry of locales in its original spelling, so a plain comparison finds it. If a
    // locale is listed twice, the earlier text wins.
    for (const auto &t : *texts) {
        if (t.locale == chosen)
            return t.text;
    }
    return std::nullopt;
}

QString UpdateInfo::mediumDateString(double referenceSeconds)
{
    // The input counts from 2001, while ICU's UDate counts milliseconds from 1970, hence the way
    // through QDateTime. The day depends on the local time zone: 0 shows as 31 December 2000 west
    // of UTC.
    const QDateTime date = ZEBReferenceDate::dateFromReferenceSeconds(referenceSeconds);
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray localeName = QLocale().name().toUtf8();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale(localeName.constData())));
    // Both failure paths fall back to Qt's short format, so the caller gets a date text even when
    // ICU offers no formatter or reports an error.
    if (!format)
        return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(UDate(double(date.toMSecsSinceEpoch())), text, status);
    if (U_FAILURE(status))
        return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
    // Both types hold UTF-16 units, so the buffer can be read as QChar. The length is passed
    // because the buffer need not end in a zero, and QString copies the text before the ICU string
    // goes away.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// ---------------------------------------------------------------- ChangeEntry

std::optional<QString> UpdateInfo::ChangeEntry::localizedText() const
{
    // The qualified name is required: inside ChangeEntry the plain name finds this member, which
    // takes no arguments, and hides the static function.
    return UpdateInfo::localizedText(text);
}

std::optional<QString> UpdateInfo::ChangeEntry::localizedSpecialThanks() const
{
    return UpdateInfo::localizedText(specialThanks);
}

std::optional<UpdateInfo::ChangeEntry> UpdateInfo::ChangeEntry::fromServerJSON(const QJsonObject &object,
                                                                               DecodeErr *error)
{
    const QJsonValue build = object.value(QLatin1String("build"));
    const QJsonValue changeText = object.value(QLatin1String("changeText"));
    const QJsonValue emphasized = object.value(QLatin1String("emphasized"));
    // These three members are required. A link or symbol that cannot be read is merely left out
    // further down.
    if (!build.isString() || !changeText.isObject() || !emphasized.isBool()) {
        *error = DecodeErr::wrongValue;
        return std::nullopt;
    }
    ChangeEntry entry;
    entry.build = build.toString();
    entry.isEmphasized = emphasized.toBool();
    entry.link = urlValue(object.value(QLatin1String("link")));
    const QJsonValue symbol = object.value(QLatin1String("emphasizeSymbol"));
    if (symbol.isString() && !symbol.toString().isEmpty())
        entry.emphasizeSymbol = symbol.toString();

    bool wellFormed = false;
    auto texts = infoTexts(changeText.toObject(), false, &wellFormed);
    // Stricter than the note's own lists: a null among the texts refuses the change, and so does
    // an object whose texts are all empty, which keeps text from being empty.
    if (!wellFormed || !texts) {
        *error = DecodeErr::wrongValue;
        return std::nullopt;
    }
    entry.text = *texts;

    // A missing member is accepted, but a present one must be an object, so an explicit null is
    // refused. Thanks with only empty texts are well formed and read as none, unlike the change
    // text.
    if (object.contains(QLatin1String("specialThanks"))) {
        const QJsonValue thanks = object.value(QLatin1String("specialThanks"));
        if (!thanks.isObject()) {
            *error = DecodeErr::wrongValue;
            return std::nullopt;
        }
        entry.specialThanks = infoTexts(thanks.toObject(), false, &wellFormed);
        if (!wellFormed) {
            *error = DecodeErr::wrongValue;
            return std::nullopt;
        }
    }
    return entry;
}

// Optional members without a value are left out rather than written as null, since fromKeyedJSON()
// takes a missing key as no value and refuses null.
QJsonObject UpdateInfo::ChangeEntry::toKeyedJSON() const
{
    QJsonObject o;
    o.insert(QStringLiteral("build"), build);
    o.insert(QStringLiteral("text"), textsToJSON(text));
    if (specialThanks)
        o.insert(QStringLiteral("specialThanks"), textsToJSON(*specialThanks));
    if (link)
        o.insert(QStringLiteral("link"), link->toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("isEmphasized"), isEmphasized);
    if (emphasizeSymbol)
        o.insert(QStringLiteral("emphasizeSymbol"), *emphasizeSymbol);
    return o;
}

std::optional<UpdateInfo::ChangeEntry> UpdateInfo::ChangeEntry::fromKeyedJSON(const QJsonObject &object)
{
    ChangeEntry entry;
    std::optional<QList<InfoText>> text;
    // The text is read as required, so passing this chain guarantees that it holds a list, and it
    // can be dereferenced below. A refusal discards the partly filled entry.
    if (!object.value(QLatin1String("build")).isString() || !object.value(QLatin1String("isEmphasized")).isBool()
        || !keyedTexts(object, QStringLiteral("text"), true, &text)
        || !keyedTexts(object, QStringLiteral("specialThanks"), false, &entry.specialThanks)
        || !keyedURL(object, QStringLiteral("link"), &entry.link))
        return std::nullopt;
    if (object.contains(QLatin1String("emphasizeSymbol"))) {
        if (!object.value(QLatin1String("emphasizeSymbol")).isString())
            return std::nullopt;
        entry.emphasizeSymbol = object.value(QLatin1String("emphasizeSymbol")).toString();
    }
    entry.build = object.value(QLatin1String("build")).toString();
    entry.text = *text;
    entry.isEmphasized = object.value(QLatin1String("isEmphasized")).toBool();
    return entry;
}

// ---------------------------------------------------------------- UpdateInfo

std::optional<QString> UpdateInfo::localizedHeadlineString() const
{
    return localizedText(headlineStrings);
}

std::optional<QString> UpdateInfo::localizedSubheadlineString() const
{
    return localizedText(subheadlineStrings);
}

std::optional<QString> UpdateInfo::localizedFooterString() const
{
    return localizedText(footerStrings);
}

QString UpdateInfo::localizedReleaseDate() const
{
    return mediumDateString(releaseDate);
}

std::optional<UpdateInfo> UpdateInfo::fromServerJSON(const QJsonObject &object, DecodeErr *error)
{
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue build = object.value(QLatin1String("build"));
    const QJsonValue releaseDate = object.value(QLatin1String("releaseDate"));
    // The server sends its flags as whole numbers, so true or 1.5 counts as mistyped here. The
    // keyed form uses real booleans instead.
    const auto isPublic = integerValue(object.value(QLatin1String("isPublic")));
    const auto automatic = integerValue(object.value(QLatin1String("automaticallyShowInApp")));
    const auto format = integerValue(object.value(QLatin1String("internalInfoVersion")));
    // This check comes before the one for the format, so a note that lacks a member reports
    // wrongValue even if its format is unknown too.
    if (!version.isString() || !build.isString() || !releaseDate.isDouble() || !isPublic || !automatic || !format) {
        *error = DecodeErr::wrongValue;
        return std::nullopt;
    }
    UpdateInfo info;
    info.version = version.toString();
    info.build = build.toString();
    info.releaseDate = releaseDate.toDouble();
    // Only 1 means yes; 0, 2 or any other whole number reads as no.
    info.isPublic = *isPublic == 1;
    info.automaticallyShowInApp = *automatic == 1;
    info.blogURL = urlValue(object.value(QLatin1String("blogURL")));
    info.footerLink = urlValue(object.value(QLatin1String("footerLink")));

    // Every list is read under the format version, so a note of another
    // format is refused even when it carries no lists at all.
    if (*format != 2) {
        *error = DecodeErr::unknownInfoInternalVersion;
        return std::nullopt;
    }
    info.headlineStrings = textList(object.value(QLatin1String("headlineStrings")));
    info.subheadlineStrings = textList(object.value(QLatin1String("subheadlineStrings")));
    info.footerStrings = textList(object.value(QLatin1String("footerStrings")));
    // The first refused list ends the chain and leaves its error for the caller. The text lists
    // above cannot fail; they just stay unset.
    if (!changeList(object.value(QLatin1String("featureStrings")), &info.features, error)
        || !changeList(object.value(QLatin1String("improvementStrings")), &info.improvements, error)
        || !changeList(object.value(QLatin1String("bugfixStrings")), &info.bugfixes, error))
        return std::nullopt;
    return info;
}

// The keys follow the field names, so the server's "featureStrings" becomes "features" here. The
// output of one form cannot be read by the reader of the other.
QJsonObject UpdateInfo::toKeyedJSON() const
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("build"), build);
    o.insert(QStringLiteral("releaseDate"), releaseDate);
    o.insert(QStringLiteral("isPublic"), isPublic);
    o.insert(QStringLiteral("automaticallyShowInApp"), automaticallyShowInApp);
    if (blogURL)
        o.insert(QStringLiteral("blogURL"), blogURL->toString(QUrl::FullyEncoded));
    if (headlineStrings)
        o.insert(QStringLiteral("headlineStrings"), textsToJSON(*headlineStrings));
    if (subheadlineStrings)
        o.insert(QStringLiteral("subheadlineStrings"), textsToJSON(*subheadlineStrings));
    if (footerStrings)
        o.insert(QStringLiteral("footerStrings"), textsToJSON(*footerStrings));
    if (footerLink)
        o.insert(QStringLiteral("footerLink"), footerLink->toString(QUrl::FullyEncoded));
    if (features)
        o.insert(QStringLiteral("features"), changesToJSON(*features));
    if (improvements)
        o.insert(QStringLiteral("improvements"), changesToJSON(*improvements));
    if (bugfixes)
        o.insert(QStringLiteral("bugfixes"), changesToJSON(*bugfixes));
    return o;
}

std::optional<UpdateInfo> UpdateInfo::fromKeyedJSON(const QJsonObject &object)
{
    UpdateInfo info;
    // Types are checked in full before the plain values are read, because toString() and its kin
    // would turn a mistyped member into a default without notice. No reason is reported for a
    // refusal.
    if (!object.value(QLatin1String("version")).isString() || !object.value(QLatin1String("build")).isString()
        || !object.value(QLatin1String("releaseDate")).isDouble() || !object.value(QLatin1String("isPublic")).isBool()
        || !object.value(QLatin1String("automaticallyShowInApp")).isBool()
        || !keyedURL(object, QStringLiteral("blogURL"), &info.blogURL)
        || !keyedTexts(object, QStringLiteral("headlineStrings"), false, &info.headlineStrings)
        || !keyedTexts(object, QStringLiteral("subheadlineStrings"), false, &info.subheadlineStrings)
        || !keyedTexts(object, QStringLiteral("footerStrings"), false, &info.footerStrings)
        || !keyedURL(object, QStringLiteral("footerLink"), &info.footerLink)
        || !keyedChanges(object, QStringLiteral("features"), &info.features)
        || !keyedChanges(object, QStringLiteral("improvements"), &info.improvements)
        || !keyedChanges(object, QStringLiteral("bugfixes"), &info.bugfixes))
        return std::nullopt;
    info.version = object.value(QLatin1String("version")).toString();
    info.build = object.value(QLatin1String("build")).toString();
    info.releaseDate = object.value(QLatin1String("releaseDate")).toDouble();
    info.isPublic = object.value(QLatin1String("isPublic")).toBool();
    info.automaticallyShowInApp = object.value(QLatin1String("automaticallyShowInApp")).toBool();
    return info;
}
