#pragma once

#include "libraries/base/ZEBAppBuildType.h"

#include <QString>

#include <optional>
#include <utility>

// What the support mail tells the maker about the app and the system.
struct ZEBSupportSystemInfo
{
    QString appName;
    QString appVersionMain;
    QString appVersionSecondary;
    ZEBAppBuildType buildType = ZEBAppBuildType::web;
    QString operatingSystem;
    std::optional<QString> model;
    std::optional<QString> architecture;
    std::optional<QString> languageCode;
    std::optional<QString> regionCode;
    int screenCount = 0;
    bool darkAppearance = false;
    // The host's addition (ZEBLibraryExtender_Support), used when it holds
    // more than white space.
    std::optional<QString> additionalInfo;

    // The running program's values. Needs the library set-up and a
    // QGuiApplication; without them the process stops.
    static ZEBSupportSystemInfo current();
};

namespace ZEBSupportMail {

// The text of the support mail's body.
QString body(const ZEBSupportSystemInfo &info);

// Percent-encodes a mail header value: everything outside the URL query's
// allowed characters, and "&" too, so no text ends a field or adds a header.
QByteArray encodedField(const QString &text);

// Language and region of a POSIX locale name ("de_AT.UTF-8@euro" → de, AT;
// "de" → de, none; "C" → none, none).
std::pair<std::optional<QString>, std::optional<QString>> localeCodes(const QString &posixName);

// The user's language and region as far as the environment tells them: the
// messages locale, else the first of LANGUAGE, else English (the language of
// untranslated messages); the region may come from the formats' locales.
std::pair<std::optional<QString>, std::optional<QString>> userLocaleCodes();

// The locale name the user's messages are in (LC_ALL, LC_MESSAGES, LANG).
QString messagesLocaleName();

} // namespace ZEBSupportMail
