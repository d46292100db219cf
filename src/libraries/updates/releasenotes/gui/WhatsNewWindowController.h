#pragma once

#include "libraries/updates/releasenotes/UpdateInfo.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ZEBCloudKeyValueStore;
class WhatsNewWindowContentViewController;

// Adopted by a host application that lets What's New open by itself after an
// update; without it (as in this app) the automatic path and the seen marker
// stay closed.
class WhatsNewUIHelper_AfterUpdateNotice
{
public:
    virtual ~WhatsNewUIHelper_AfterUpdateNotice() = default;
    virtual bool canShowWhatsNewAfterUpdate() = 0;
};

// Standard-defaults key of the option to show What's New after updates
// (spelt as the stored key is).
extern const QString defaults_ShowWhatsNewOnUpdateMAS;

// The one What's New window: shows the running version's release notes on
// demand, decides for the automatic path which note (if any) to show, and
// keeps a seen marker in the user's key-value store.
class WhatsNewWindowController : public QWidget
{
    Q_OBJECT
public:
    using Completion = std::function<void(bool shown)>;

    static WhatsNewWindowController *shared();
    static bool hasShared();
    WhatsNewWindowContentViewController *contentViewController() const { return m_content; }

    static void show(bool onlyIfAutomaticBitSet, Completion completion);
    static void showAutomaticallyIfNeeded();
    static bool needsToShowForCurrentVersion();
    static void setShownForCurrentVersion();
    static void decideShow(const std::optional<QList<UpdateInfo>> &notes, bool onlyIfAutomaticBitSet,
                           Completion completion);
    static void present(const UpdateInfo &note, Completion completion);

    // "_zeb_changeLog_mac" + running version + ",," + build, built once.
    static QString changeLogMarkerKey();
    static WhatsNewUIHelper_AfterUpdateNotice *autoShowHelper();

    // The user's key-value store that holds the seen marker; without one
    // there is no marker to read or write.
    static void setKeyValueStore(ZEBCloudKeyValueStore *store);
    static ZEBCloudKeyValueStore *keyValueStore();

    // Window height for a screen's visible height: min(630, two thirds).
    static int windowHeight(int visibleScreenHeight);

    static void resetForTesting();

private:
    WhatsNewWindowController();
    void windowDidLoad();

    WhatsNewWindowContentViewController *m_content;
};
