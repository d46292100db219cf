/*
 * Loads release notes, picks the one to show and presents it in a single shared window. Both
 * show() and showAutomaticallyIfNeeded() go through UpdateManager::showReleaseNotes(), which hands
 * the loaded notes to decideShow(); that ends either in present() or in a completion with false.
 * The window, the store and the marker key are shared through one State object. Writing the marker
 * needs the host's gate open, and the automatic path also needs the user's option on.
 */
#include "libraries/updates/releasenotes/gui/WhatsNewWindowController.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/releasenotes/gui/WhatsNewWindowContentViewController.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

const QString defaults_ShowWhatsNewOnUpdateMAS = QStringLiteral("zeb_showWhatsNewOnUpateMAS");

namespace {

const QString kMarker = QStringLiteral("_zeb_changeLog_mac");

// Both pointers turn null by themselves when their object is deleted, so shared() then makes a new
// window and the store counts as absent.
struct State {
    QPointer<WhatsNewWindowController> shared;
    QPointer<ZEBCloudKeyValueStore> store;
    std::optional<QString> markerKey;
};

State &state()
{
    static State s;
    return s;
}

bool gateOpen()
{
    auto *helper = WhatsNewWindowController::autoShowHelper();
    return helper && helper->canShowWhatsNewAfterUpdate();
}

} // namespace

void UpdateManager::showReleaseNotes(const QString &version, bool onlyIfAutomaticBitSet,
                                     std::function<void(bool)> completion)
{
    // The flag and the completion are captured by value, so they stay valid if the notes arrive
    // after this call has returned.
    loadVersionInfo(version, std::nullopt, false, [onlyIfAutomaticBitSet, completion](std::optional<QList<UpdateInfo>> notes) {
        WhatsNewWindowController::decideShow(notes, onlyIfAutomaticBitSet, completion);
    });
}

WhatsNewWindowController::WhatsNewWindowController()
    : QWidget(nullptr, Qt::Window)
{
    // Closing only hides the window, so the shared instance and its pane are used again the next
    // time.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(NSApplication::appName());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new WhatsNewWindowContentViewController(this);
    layout->addWidget(m_content);
    resize(620, 630);
    windowDidLoad();
}

WhatsNewWindowController *WhatsNewWindowController::shared()
{
    if (!state().shared)
        state().shared = new WhatsNewWindowController();
    return state().shared;
}

bool WhatsNewWindowController::hasShared()
{
    return !state().shared.isNull();
}

int WhatsNewWindowController::windowHeight(int visibleScreenHeight)
{
    // Multiplied before dividing, since 2 / 3 alone is 0 in integers. A visible height of 900
    // gives 600, while 1080 gives 720 and is capped at 630.
    return qMin(630, visibleScreenHeight * 2 / 3);
}

void WhatsNewWindowController::windowDidLoad()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    resize(width(), windowHeight(screen->availableGeometry().height()));
}

QString WhatsNewWindowController::changeLogMarkerKey()
{
    // For example, version 5.1 with secondary version 300 gives "_zeb_changeLog_mac5.1,,300".
    // decideShow() depends on this layout when it compares the marker with a note.
    if (!state().markerKey)
        state().markerKey = kMarker + NSApplication::appVersionMain() + QStringLiteral(",,") + NSApplication::appVersionSecondary();
    return *state().markerKey;
}

WhatsNewUIHelper_AfterUpdateNotice *WhatsNewWindowController::autoShowHelper()
{
    return ZEBLibrary::hostAdopting<WhatsNewUIHelper_AfterUpdateNotice>();
}

void WhatsNewWindowController::setKeyValueStore(ZEBCloudKeyValueStore *store)
{
    state().store = store;
}

ZEBCloudKeyValueStore *WhatsNewWindowController::keyValueStore()
{
    return state().store;
}

void WhatsNewWindowController::show(bool onlyIfAutomaticBitSet, Completion completion)
{
    UpdateManager::showReleaseNotes(NSApplication::appVersionMain(), onlyIfAutomaticBitSet, std::move(completion));
}

void WhatsNewWindowController::showAutomaticallyIfNeeded()
{
    // The store is consulted last, so it is synchronized only when the gate and the option both
    // allow showing.
    if (!gateOpen() || !AppDefaults().boolValue(defaults_ShowWhatsNewOnUpdateMAS) || !needsToShowForCurrentVersion())
        return;
    UpdateManager::showReleaseNotes(NSApplication::appVersionMain(), true, {});
}

bool WhatsNewWindowController::needsToShowForCurrentVersion()
{
    if (!gateOpen())
        return false;
    ZEBCloudKeyValueStore *store = keyValueStore();
    // Without a store nothing can say that the version was seen, so it counts as not yet shown.
    if (!store)
        return true;
    store->synchronize();
    // Only the presence of the key counts; its value is not looked at.
    return !store->object(changeLogMarkerKey()).isValid();
}

void WhatsNewWindowController::setShownForCurrentVersion()
{
    if (!gateOpen())
        return;
    ZEBCloudKeyValueStore *store = keyValueStore();
    if (!store)
        return;
    // Removes the markers of other versions first, so that one marker remains and decideShow() can
    // stop at the first it finds. The loop walks a local copy, which removals from the store leave
    // intact.
    const QVariantMap all = store->dictionaryRepresentation();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (it.key().contains(kMarker))
            store->removeObject(it.key());
    }
    store->setObject(changeLogMarkerKey(), QString());
    store->synchronize();
}

void WhatsNewWindowController::decideShow(const std::optional<QList<UpdateInfo>> &notes, bool onlyIfAutomaticBitSet,
                                          Completion completion)
{
    const auto complete = [&completion](bool shown) {
        if (completion)
            completion(shown);
    };
    if (!notes || notes->isEmpty()) {
        complete(false);
        return;
    }
    // A request by the user takes the first note whatever its flag; the automatic path takes it at
    // once only if it is flagged.
    if (!onlyIfAutomaticBitSet || notes->first().automaticallyShowInApp) {
        present(notes->first(), completion);
        return;
    }
    ZEBCloudKeyValueStore *store = keyValueStore();
    const QVariantMap all = store ? store->dictionaryRepresentation() : QVariantMap();
    std::optional<QString> lastSeen;
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        if (it.key().contains(kMarker)) {
            // What remains has the form version, two commas, build: "_zeb_changeLog_mac5.0,,290"
            // becomes "5.0,,290".
            lastSeen = QString(it.key()).remove(kMarker);
            break;
        }
    }
    if (!lastSeen) {
        complete(false);
        return;
    }
    std::optional<UpdateInfo> result;
    // Looks for the first flagged note ahead of the last seen one, which relies on a list with the
    // newest first. With 5.2, 5.1 (flagged) and 5.0 as last seen, 5.2 is passed over and 5.1 is
    // chosen. Had 5.1 been last seen, the loop would end there before testing its flag.
    for (const UpdateInfo &note : *notes) {
        if (note.version + QStringLiteral(",,") + note.build == *lastSeen)
            break;
        if (note.automaticallyShowInApp) {
            result = note;
            break;
        }
    }
    // Nothing to show, yet the marker moves on to the running version, so the same notes are not
    // searched again at the next automatic check.
    if (!result) {
        complete(false);
        setShownForCurrentVersion();
        return;
    }
    present(*result, completion);
}

void WhatsNewWindowController::present(const UpdateInfo &note, Completion completion)
{
    // Reported before the window is brought up, so a completion must not expect it on screen yet.
    if (completion)
        completion(true);
    WhatsNewWindowController *controller = shared();
    if (QScreen *screen = controller->screen()) {
        const QRect area = screen->availableGeometry();
        controller->move(area.center() - QPoint(controller->width() / 2, controller->height() / 2));
    }
    // Qualified because the static show() of this class hides the one inherited from QWidget.
    controller->QWidget::show();
    controller->raise();
    controller->activateWindow();
    controller->m_content->setup(note);
    setShownForCurrentVersion();
}

void WhatsNewWindowController::resetForTesting()
{
    if (state().shared) {
        state().shared->close();
        delete state().shared.data();
    }
    // Also drops the store and the cached marker key, so the next changeLogMarkerKey() builds the
    // key afresh.
    state() = State();
}
