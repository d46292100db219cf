/*
 * Turns plain text arguments into intents, runs them through the handler and answers with maps
 * keyed by name. The three intents call handlerForIntent, resolve, then handle, each step starting
 * inside the completion of the one before, so the handler has to live until the last step has
 * started. Saving and downloading stop with nullopt when the link does not resolve; a status
 * request goes on whatever its resolution says. A separate function words the reason for refusing
 * a link text.
 */
#include "extensions/intents/ZEBIntentsAdapter.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/links/ZEBLinkSchemes.h"

namespace ZEBIntentsAdapter {

namespace {

// Read as every other entry reads a link; no link when it is none.
QUrl linkFromText(const QString &text)
{
    return ZEBCorvaneCommons::linkLineOfText(text.trimmed()).link;
}

QStringList identifiers(const std::vector<ZEBIntentMacType> &macs)
{
    QStringList out;
    for (const ZEBIntentMacType &mac : macs)
        out << mac.identifier;
    return out;
}

// Why a link was not kept, and the damaged file set aside on the way: the
// caller is the one to tell.
template<typename Response>
void addNotes(QVariantMap &map, const Response &response)
{
    // Keys are left out when there is nothing to tell, so a reader tests for their presence.
    if (!response.reason.isEmpty())
        map.insert(QStringLiteral("reason"), response.reason);
    if (!response.setAside.isEmpty())
        map.insert(QStringLiteral("setAside"), response.setAside);
}

} // namespace

QString resolutionText(ZEBIntentMacTypeResolutionResult::Kind kind)
{
    using Kind = ZEBIntentMacTypeResolutionResult::Kind;
    switch (kind) {
    case Kind::Success:
        return QStringLiteral("success");
    case Kind::Disambiguation:
        return QStringLiteral("disambiguation");
    case Kind::ConfirmationRequired:
        return QStringLiteral("confirmationRequired");
    case Kind::NotRequired:
        return QStringLiteral("notRequired");
    case Kind::Unsupported:
        return QStringLiteral("unsupported");
    case Kind::NeedsValue:
        // Leaves the switch for the return below, which also answers a value outside the enum.
        // With no default label, compilers can warn when a new kind is not handled.
        break;
    }
    return QStringLiteral("needsValue");
}

// The first check that applies gives the message, so their order decides what the user reads: past
// the refusal check, a text lacking both scheme and dot is told of the scheme.
QString refusalReason(const QString &linkText)
{
    const QString trimmed = linkText.trimmed();
    if (trimmed.isEmpty())
        return ZEBLocalizedText::text(QStringLiteral("LinkMissing"));
    const ZEBCorvaneCommons::LinkLine line = ZEBCorvaneCommons::linkLineOfText(trimmed);
    const QString escaped = ZEBCorvaneCommons::_escapedURLStringFromString(trimmed);
    const QUrl url(escaped, QUrl::StrictMode);
    // None passes on as well, so a text the line reading did not refuse still ends in one of the
    // messages below. The scheme is taken from the raw text when the escaped form yields none.
    if (line.refusal != ZEBLinkSchemes::Refusal::NotALink && line.refusal != ZEBLinkSchemes::Refusal::None)
        return ZEBLinkSchemes::refusalMessage(line.refusal, url.scheme().isEmpty() ? QUrl(trimmed).scheme() : url.scheme());
    // Not a link at all: what it lacks, in the order the reading of a link
    // asks for it.
    if (url.scheme().isEmpty() && QUrl(trimmed).scheme().isEmpty())
        return ZEBLocalizedText::text(QStringLiteral("LinkWithoutScheme"));
    if (!url.isValid())
        return ZEBLocalizedText::text(QStringLiteral("LinkNotUsable"));
    const QString scheme = url.scheme().toLower();
    // Matched by substring, so https and sftp need a host too, while a scheme such as mailto may
    // go without one.
    if (url.host().isEmpty() && (scheme.contains(QLatin1String("http")) || scheme.contains(QLatin1String("ftp"))))
        return ZEBLocalizedText::format(QStringLiteral("LinkWithoutServer"), {url.scheme().left(32)});
    // A host such as localhost is named in the message; without a host, up to the first 64
    // characters of the text stand in.
    if (!escaped.contains(QLatin1Char('.')))
        return ZEBLocalizedText::format(QStringLiteral("LinkWithoutDot"),
                                        {url.host().isEmpty() ? trimmed.left(64) : url.host().left(64)});
    return ZEBLocalizedText::text(QStringLiteral("LinkNotUsable"));
}

void saveLink(IntentHandler &handler, const QString &link, Done done)
{
    const ZEBSaveLinkIntent intent{linkFromText(link)};
    IntentHandler *h = &handler.handlerForIntent();
    h->resolveLinkForZEBSaveLink(intent, [h, intent, done](const ZEBURLResolutionResult &resolved) {
        if (resolved.kind != ZEBURLResolutionResult::Kind::Success) {
            // nullopt says no save was attempted; a save that failed still answers with a map,
            // whose code is then 5.
            done(std::nullopt);
            return;
        }
        h->handleZEBSaveLink(intent, [done](const ZEBSaveLinkIntentResponse &response) {
            QVariantMap map{{QStringLiteral("code"), response.code()}};
            addNotes(map, response);
            done(map);
        });
    });
}

void downloadLink(IntentHandler &handler, const QString &link, const QStringList &macs, Done done)
{
    ZEBDownloadLinkIntent intent;
    intent.link = linkFromText(link);
    // The identifier doubles as display text, as nothing else is known of the Mac here.
    for (const QString &identifier : macs)
        intent.macs.push_back(ZEBIntentMacType{identifier, identifier, {}, {}});
    IntentHandler *h = &handler.handlerForIntent();
    h->resolveLinkForZEBDownloadLink(intent, [h, intent, done](const ZEBURLResolutionResult &resolved) {
        if (resolved.kind != ZEBURLResolutionResult::Kind::Success) {
            done(std::nullopt);
            return;
        }
        // The Macs' resolutions are reported; the handler itself skips unknown Macs.
        h->resolveMacsForZEBDownloadLink(intent, [h, intent, done](const std::vector<ZEBIntentMacTypeResolutionResult> &results) {
            QStringList resolutions;
            for (const auto &result : results)
                resolutions << resolutionText(result.kind);
            // The handler gets the intent as first built, not the resolved Macs; the resolutions
            // only travel into the answer, in the order they were reported.
            h->handleZEBDownloadLink(intent, [done, resolutions](const ZEBDownloadLinkIntentResponse &response) {
                QVariantMap map{{QStringLiteral("code"), response.code()},
                                {QStringLiteral("resolutions"), resolutions}};
                if (response.macs())
                    map.insert(QStringLiteral("macs"), identifiers(*response.macs()));
                addNotes(map, response);
                done(map);
            });
        });
    });
}

// An empty mac leaves the intent's computer absent instead of naming a Mac with an empty
// identifier.
void macStatus(IntentHandler &handler, const QString &mac, Done done)
{
    ZEBGetMacStatusIntent intent;
    if (!mac.isEmpty())
        intent.computer = ZEBIntentMacType{mac, mac, {}, {}};
    IntentHandler *h = &handler.handlerForIntent();
    h->resolveComputerForZEBGetMacStatus(intent, [h, intent, done](const ZEBIntentMacTypeResolutionResult &resolved) {
        const QString resolution = resolutionText(resolved.kind);
        h->handleZEBGetMacStatus(intent, [done, resolution](const ZEBGetMacStatusIntentResponse &response) {
            QVariantMap map{{QStringLiteral("code"), response.code()},
                            {QStringLiteral("resolutions"), QStringList{resolution}}};
            if (response.computer())
                map.insert(QStringLiteral("computer"), response.computer()->identifier);
            // Without a known state the key is missing, so a reader must not take its absence for
            // false.
            if (response.macIsAvailable())
                map.insert(QStringLiteral("macIsAvailable"), *response.macIsAvailable());
            done(map);
        });
    });
}

void macOptions(IntentHandler &handler, IntentHandler::MacOptionsCompletion done)
{
    // The intent is empty, so it carries no link or chosen Macs. The handler calls done directly,
    // with its list or its error.
    handler.handlerForIntent().provideMacsOptionsCollectionForZEBDownloadLink(ZEBDownloadLinkIntent{}, std::move(done));
}

} // namespace ZEBIntentsAdapter
