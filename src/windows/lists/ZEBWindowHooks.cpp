/*
 * Holds the one process-wide choice of hooks and the defaults that do more than return a value.
 * Callers reach both through installed().
 */
#include "windows/lists/ZEBWindowHooks.h"

#include "model/ZEBCorvaneCommons.h"

namespace {
ZEBWindowHooks g_defaults;
ZEBWindowHooks *g_installed = nullptr;
} // namespace

void ZEBWindowHooks::showHelp(const QString &title, const QString &text, QWidget *anchor, int edge,
                              bool showsContactButton, const QString &linkTitle, std::function<void()> linkAction,
                              std::function<void()> closingHandler)
{
    Q_UNUSED(title) Q_UNUSED(text) Q_UNUSED(anchor) Q_UNUSED(edge) Q_UNUSED(showsContactButton)
    Q_UNUSED(linkTitle) Q_UNUSED(linkAction) Q_UNUSED(closingHandler)
}

void ZEBWindowHooks::showPreview(const std::shared_ptr<ZEBLocalDownload> &download, QWidget *anchor)
{
    Q_UNUSED(download) Q_UNUSED(anchor)
    ZEBCorvaneCommons::playAlertSound();
}

ZEBWindowHooks &ZEBWindowHooks::installed()
{
    // Looked up on each call, so an install takes effect for the next caller, while a reference
    // fetched earlier still names the previous object.
    return g_installed ? *g_installed : g_defaults;
}

void ZEBWindowHooks::install(ZEBWindowHooks *hooks)
{
    // Only the pointer is kept: the object must stay alive until it is replaced.
    g_installed = hooks;
}
