#pragma once

#include <functional>

class QObject;

// The preview panel belongs to the application's previewer; the kit only asks
// it. Until the previewer installs its probe, no panel exists.
namespace QLPreviewPanel {

// Answers whether the shared panel exists (without creating it), is visible,
// and has `responder` as both its delegate and its controller.
using Probe = std::function<bool(const QObject *responder)>;
void setProbe(Probe probe);

bool isValidAndVisibleAndControlled(const QObject *responder);

} // namespace QLPreviewPanel
