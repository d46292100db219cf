/*
 * Builds the mailto links and the system report for support mail. The current values are gathered
 * into a ZEBSupportSystemInfo, body turns them into text, and mailtoURL encodes subject and body
 * into one link. Gathering is kept apart from formatting, so body depends on nothing but the
 * struct it is given. Language and region come from the process's environment variables, through
 * the locale functions here.
 */
#include "libraries/base/ZEBSupportMail.h"

#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBAppearance.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBMachineFacts.h"
#include "libraries/base/ZEBMakerLinks.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>


namespace {

// The returned text leaves its parenthesis open; body adds the secondary version and closes it, as
// in " (Web, Build 34)". The return after the switch serves the web case and values outside the
// enumeration.
QString channelSuffix(ZEBAppBuildType type)
{
    switch (type) {
    case ZEBAppBuildType::macAppStore:
        return QStringLiteral(" (Mac App Store, Build ");
    case ZEBAppBuildType::iosAppStore:
        return QStringLiteral(" (iOS App Store, Build ");
    case ZEBAppBuildType::setapp:
        return QStringLiteral(" (Setapp, Build ");
    case ZEBAppBuildType::web:
        break;
    }
    return QStringLiteral(" (Web, Build ");
}

// The address goes in as it stands, so it must already be valid inside a URL. Without a body the
// link still carries an empty body field. A link that strict parsing refuses ends the process.
QUrl mailtoURL(const QString &address, const QString &subject, const std::optional<QString> &body)
{
    QByteArray text = "mailto:" + address.toUtf8() + "?subject=" + ZEBSupportMail::encodedField(subject) + "&body=";
    if (body)
        text += ZEBSupportMail::encodedField(*body);
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid())
        qFatal("not a valid mail link for %s", qPrintable(address));
    return url;
}

} // namespace

namespace ZEBSupportMail {

QByteArray encodedField(const QString &text)
{
    // Unreserved characters stay as they are by default.
    return text.toUtf8().toPercentEncoding("!$'()*+,;=:@/?");
}

std::pair<std::optional<QString>, std::optional<QString>> localeCodes(const QString &posixName)
{
    // Modifier and character set are cut off before the comparison, so "C.UTF-8" is recognised as
    // C as well.
    QString name = posixName.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return {std::nullopt, std::nullopt};
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    const QString region = name.section(QLatin1Char('_'), 1, 1);
    return {language.isEmpty() ? std::nullopt : std::optional<QString>(language),
            region.isEmpty() ? std::nullopt : std::optional<QString>(region)};
}

std::pair<std::optional<QString>, std::optional<QString>> userLocaleCodes()
{
    auto [language, region] = localeCodes(messagesLocaleName());
    // With LANG=C and LANGUAGE=de_AT:en this yields de and AT. The region is replaced together
    // with the language, so the two come from the same name.
    if (!language) {
        // GNU gettext's list of languages is read even when the messages
        // locale is C; its first entry is the one the user prefers.
        const QString preferred = qEnvironmentVariable("LANGUAGE").section(QLatin1Char(':'), 0, 0);
        std::tie(language, region) = localeCodes(preferred);
    }
    // Untranslated messages, which C and POSIX give, are English.
    if (!language)
        language = QStringLiteral("en");
    // A messages locale without a region leaves the formats' locales to say
    // where the user is, unless LC_ALL overrides them all.
    if (!region && qEnvironmentVariableIsEmpty("LC_ALL")) {
        // LANG is looked at again because LC_MESSAGES may have hidden it: LC_MESSAGES=de with
        // LANG=de_AT gives the region AT. The first variable that names a region wins.
        for (const char *variable : {"LC_TIME", "LC_MONETARY", "LC_NUMERIC", "LANG"}) {
            const std::optional<QString> where = localeCodes(qEnvironmentVariable(variable)).second;
            if (where) {
                region = where;
                break;
            }
        }
    }
    return {language, region};
}

QString messagesLocaleName()
{
    // This is the POSIX order of precedence for messages. A variable set to an empty value counts
    // as unset, and the next one is asked.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("C");
}

QString body(const ZEBSupportSystemInfo &info)
{
    const QString unknown = QStringLiteral("<unknown>");
    QString text = QStringLiteral("\n\n\n=== App and System Information ===\n");
    // Gives a line such as "Name v1.2 (Web, Build 34)".
    text += info.appName + QStringLiteral(" v") + info.appVersionMain + channelSuffix(info.buildType)
        + info.appVersionSecondary + QStringLiteral(")");
    text += QStringLiteral("\n\nOS: ") + info.operatingSystem;
    text += QStringLiteral("\nComputer Model: ") + info.model.value_or(unknown)
        + QStringLiteral(" (Architecture: ") + info.architecture.value_or(QStringLiteral("<unknownArchitecture>"))
        + QStringLiteral(")");
    text += QStringLiteral("\nLanguage: ") + info.languageCode.value_or(unknown);
    // The region is joined to the language with a hyphen, as in "de-AT"; without one the line ends
    // after the language.
    if (info.regionCode)
        text += QLatin1Char('-') + *info.regionCode;
    text += QStringLiteral("\nScreens: ") + QString::number(info.screenCount);
    text += QStringLiteral("\nSystem Appearance: ")
        + (info.darkAppearance ? QStringLiteral("dark") : QStringLiteral("light"));
    // Trimming serves the test alone; the host's text is added with its own white space.
    if (info.additionalInfo && !info.additionalInfo->trimmed().isEmpty())
        text += QStringLiteral("\n\n") + *info.additionalInfo;
    return text;
}

} // namespace ZEBSupportMail

ZEBSupportSystemInfo ZEBSupportSystemInfo::current()
{
    // Both conditions are checked before a value is read, because buildType is called through
    // appInfo and the screen list needs a QGuiApplication. A plain QCoreApplication fails the cast
    // and also stops the process.
    const auto appInfo = ZEBLibraryAppInfo::shared();
    if (!appInfo)
        qFatal("the support mail needs the library set-up");
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        qFatal("the support mail needs a running application");
    ZEBSupportSystemInfo info;
    info.appName = NSApplication::appName();
    info.appVersionMain = NSApplication::appVersionMain();
    info.appVersionSecondary = NSApplication::appVersionSecondary();
    info.buildType = appInfo->buildType();
    info.operatingSystem = QSysInfo::prettyProductName();
    const ZEBMachineFacts &facts = ZEBMachineFacts::current();
    info.model = facts.deviceModelName();
    info.architecture = facts.deviceArchitecture();
    std::tie(info.languageCode, info.regionCode) = ZEBSupportMail::userLocaleCodes();
    info.screenCount = int(QGuiApplication::screens().size());
    info.darkAppearance = NSAppearance::isDarkAppearance();
    // Without a host that adopts the protocol, additionalInfo stays empty and body leaves that
    // part out.
    if (auto *extender = ZEBLibrary::hostAdopting<ZEBLibraryExtender_Support>())
        info.additionalInfo = extender->additionalSupportMailInfo();
    return info;
}

QUrl ZEBLibrary::createMailtoURL(const QString &to, const QString &subject, const std::optional<QString> &body)
{
    return mailtoURL(to, subject, body);
}

QString ZEBLibrary::defaultSupportMailBody()
{
    return ZEBSupportMail::body(ZEBSupportSystemInfo::current());
}

QUrl ZEBLibrary::createSupportMailtoURL()
{
    // The body is gathered anew on each call, so the link shows the screens and appearance of that
    // moment.
    return mailtoURL(halvornSupportMailAddress(), NSApplication::appName() + QStringLiteral(" - Support"),
                     defaultSupportMailBody());
}
