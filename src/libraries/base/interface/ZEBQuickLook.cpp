/*
 * Keeps one replaceable probe for the process and answers false for a null responder or while none
 * is installed.
 */
#include "libraries/base/interface/ZEBQuickLook.h"

namespace QLPreviewPanel {

namespace {

Probe &probe()
{
    static Probe installed;
    return installed;
}

} // namespace

void setProbe(Probe newProbe)
{
    probe() = std::move(newProbe);
}

bool isValidAndVisibleAndControlled(const QObject *responder)
{
    return responder && probe() && probe()(responder);
}

} // namespace QLPreviewPanel
