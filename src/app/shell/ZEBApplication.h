#pragma once

#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/updates/releasenotes/gui/WNApplicationURLHandling.h"

#include <QApplication>

// The application object; the maker's libraries ask it what the host offers.
class ZEBApplication : public QApplication,
                       public ZEBLibraryExtender_Support,
                       public UIHelper_ReleaseNotes,
                       public UIHelper_TippingAvailability,
                       public UIHelper_ViewControllerWidth,
                       public WNApplicationURLHandling
{
    Q_OBJECT
public:
    ZEBApplication(int &argc, char **argv);

    // Nothing is added to support mails (an empty text, not none).
    std::optional<QString> additionalSupportMailInfo() override { return QString(); }

    bool canShowReleaseNotes() override { return true; }
    void checkForUpdates(std::function<void(bool)> completion) override;
    void showReleaseNotes(std::function<void(bool)> completion) override;
    bool canPerformUpdate() override { return true; }
    void performUpdate() override;

    bool canGiveTips() override;
    // The preferences window in front, on its tip pane.
    void openGiveTipUI() override;
    // The library panes fill the preferences window's pane width.
    double desiredWidth() override;

    // The release notes' links into the app go where links opened with the
    // app go.
    void openURLs(const QList<QUrl> &urls) override;
};
