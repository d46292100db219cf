#pragma once

#include "extensions/intents/IntentHandler.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// What the command and the bus service share: each request resolves its link
// first (a refused link ends it with no response), reports how its Macs
// resolved, then is handled. Responses are maps a caller can print as JSON
// or send over the bus:
//   "code" (qint64), "macs" (identifiers, when the code carries them),
//   "computer" (identifier), "macIsAvailable" (bool), "resolutions" (texts).
namespace ZEBIntentsAdapter {

using Done = std::function<void(const std::optional<QVariantMap> &response)>;

void saveLink(IntentHandler &handler, const QString &link, Done done);
void downloadLink(IntentHandler &handler, const QString &link, const QStringList &macs, Done done);
void macStatus(IntentHandler &handler, const QString &mac, Done done);
void macOptions(IntentHandler &handler, IntentHandler::MacOptionsCompletion done);

QString resolutionText(ZEBIntentMacTypeResolutionResult::Kind kind);

// Why a link text the requests refuse is no link the app takes, in words a
// caller can show: the scheme or length the link policy refuses, or what the
// text lacks to be a link at all.
QString refusalReason(const QString &linkText);

} // namespace ZEBIntentsAdapter
