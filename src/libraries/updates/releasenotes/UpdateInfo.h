#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// One version's release note as the release-notes server describes it, with
// every change line in several languages.
struct UpdateInfo {
    struct InfoText {
        QString locale;
        QString text;
        bool operator==(const InfoText &) const = default;
    };

    enum class DecodeErr {
        wrongValue,                 // a required member missing or mistyped, or a change without text
        unknownInfoInternalVersion, // the note's format version is not 2
    };

    struct ChangeEntry {
        QString build;
        QList<InfoText> text; // never empty
        std::optional<QList<InfoText>> specialThanks;
        std::optional<QUrl> link;
        bool isEmphasized = false;
        std::optional<QString> emphasizeSymbol;

        std::optional<QString> localizedText() const;
        std::optional<QString> localizedSpecialThanks() const;

        // From the server's change object; nullopt with `error` set when refused.
        static std::optional<ChangeEntry> fromServerJSON(const QJsonObject &object, DecodeErr *error);

        QJsonObject toKeyedJSON() const;
        static std::optional<ChangeEntry> fromKeyedJSON(const QJsonObject &object);

        bool operator==(const ChangeEntry &) const = default;
    };

    QString version;
    QString build;
    double releaseDate = 0; // seconds since 2001-01-01 00:00 UTC
    bool isPublic = false;
    bool automaticallyShowInApp = false;
    std::optional<QUrl> blogURL;
    std::optional<QList<InfoText>> headlineStrings;
    std::optional<QList<InfoText>> subheadlineStrings;
    std::optional<QList<InfoText>> footerStrings;
    std::optional<QUrl> footerLink;
    std::optional<QList<ChangeEntry>> features;
    std::optional<QList<ChangeEntry>> improvements;
    std::optional<QList<ChangeEntry>> bugfixes;

    std::optional<QString> localizedHeadlineString() const;
    std::optional<QString> localizedSubheadlineString() const;
    std::optional<QString> localizedFooterString() const;
    // The release date in the user's locale, medium style, no time.
    QString localizedReleaseDate() const;

    // From one object of the server's reply; nullopt with `error` set when refused.
    static std::optional<UpdateInfo> fromServerJSON(const QJsonObject &object, DecodeErr *error);

    // Our own keyed form (keys = field names), not the server's format.
    QJsonObject toKeyedJSON() const;
    static std::optional<UpdateInfo> fromKeyedJSON(const QJsonObject &object);

    bool operator==(const UpdateInfo &) const = default;

    // The language rule: the text for the locale the user prefers among the
    // list's locales (exact match first, then language only); without one,
    // "en" when listed, else the first locale.
    static std::optional<QString> localizedText(const std::optional<QList<InfoText>> &texts);

    // Of `available`, in the order of the user's languages, the ones the user
    // reads (each user language takes an exact match, else one of the same
    // language). Mirrors the platform's preferred-localisations answer.
    static QStringList preferredLocalizations(const QStringList &available);

    // The user's UI languages; tests replace them (nullopt restores QLocale's).
    static QStringList userLanguages();
    static void setUserLanguagesForTesting(std::optional<QStringList> languages);

    // Seconds since the reference date as a medium-style date without time,
    // in the user's locale (ICU).
    static QString mediumDateString(double referenceSeconds);
};
