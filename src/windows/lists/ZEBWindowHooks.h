#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QDialog;
class QWidget;
class ZEBLocalDownload;

// What the download windows ask of windows that other parts of the app make:
// the help popover, the file preview, the add-download sheet and the site
// login. Those parts install themselves; until then the defaults below keep
// every caller working: help shows nothing, a preview beeps, no sheet opens
// (with a beep) and a login reports no success.
class ZEBWindowHooks
{
public:
    virtual ~ZEBWindowHooks() = default;

    // Help popover at a control; `edge` 0 min-x, 1 min-y, 2 max-x, 3 max-y.
    virtual void showHelp(const QString &title, const QString &text, QWidget *anchor, int edge,
                          bool showsContactButton, const QString &linkTitle, std::function<void()> linkAction,
                          std::function<void()> closingHandler);
    virtual bool isHelpShowing() const { return false; }
    virtual bool isHelpShowingAtView(const QWidget *view) const { Q_UNUSED(view) return false; }
    virtual void closeHelp() {}

    // Previews a finished download's file next to a control.
    virtual void showPreview(const std::shared_ptr<ZEBLocalDownload> &download, QWidget *anchor);

    // A new add-download sheet for a window (window-modal, not yet shown); its
    // result code is the sheet's end code. nullptr when there is none.
    virtual QDialog *makeAddDownloadSheet(QWidget *window) { Q_UNUSED(window) return nullptr; }
    // Puts a link into an open sheet's field, which then re-checks its Save button.
    virtual void setAddDownloadSheetURLString(QDialog *sheet, const QString &urlString)
    {
        Q_UNUSED(sheet) Q_UNUSED(urlString)
    }

    // Opens the site login for a link; the completion learns whether it succeeded.
    virtual void showLoginWindowForURL(const QUrl &url, std::function<void(bool success)> completion)
    {
        Q_UNUSED(url)
        if (completion)
            completion(false);
    }

    // The installed hooks, or the defaults.
    static ZEBWindowHooks &installed();
    // The caller keeps ownership; nullptr restores the defaults.
    static void install(ZEBWindowHooks *hooks);
};
