#pragma once

#include "windows/lists/ZEBWindowHooks.h"

// The help popup, the file preview, the add-download sheet and the site
// login as the download windows reach them. The app installs one at start
// (install()).
class ZEBInstalledWindowHooks : public ZEBWindowHooks
{
public:
    // Installs the process's hooks (made once, never released).
    static void install();

    void showHelp(const QString &title, const QString &text, QWidget *anchor, int edge, bool showsContactButton,
                  const QString &linkTitle, std::function<void()> linkAction,
                  std::function<void()> closingHandler) override;
    bool isHelpShowing() const override;
    bool isHelpShowingAtView(const QWidget *view) const override;
    void closeHelp() override;
    void showPreview(const std::shared_ptr<ZEBLocalDownload> &download, QWidget *anchor) override;
    QDialog *makeAddDownloadSheet(QWidget *window) override;
    void setAddDownloadSheetURLString(QDialog *sheet, const QString &urlString) override;
    void showLoginWindowForURL(const QUrl &url, std::function<void(bool success)> completion) override;
};
