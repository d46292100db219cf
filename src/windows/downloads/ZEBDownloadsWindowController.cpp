/*
 * Holds the process's one downloads window as a thin frame around its content widget.
 * sharedController makes the window on demand and prepareForDealloc lets it go, so the global
 * pointer decides which window callers get. Section changes, icon shakes and the add sheet pass
 * straight to the content, as do a plain Return and the loss of activation. The window itself
 * looks after its menu bar, the zoom and its geometry, which the constructor restores from the
 * defaults and saveFrame writes back after a resize.
 */
#include "windows/downloads/ZEBDownloadsWindowController.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/program/ZEBProgram.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/lists/ZEBDownloadListLogic.h"
#include "windows/lists/ZEBWindowZoom.h"
#include "windows/menus/ZEBMainMenu.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

namespace {
QPointer<ZEBDownloadsWindowController> g_shared;
}

ZEBDownloadsWindowController *ZEBDownloadsWindowController::sharedController()
{
    // The QPointer turns null when the window is destroyed by whatever route, so the next call
    // makes a new one instead of returning a dead pointer.
    if (!g_shared)
        g_shared = new ZEBDownloadsWindowController;
    return g_shared;
}

bool ZEBDownloadsWindowController::exists()
{
    return !g_shared.isNull();
}

ZEBDownloadsWindowController::ZEBDownloadsWindowController()
    : m_content(new ZEBDownloadsWindowContentViewController(true))
{
    setWindowTitle(QStringLiteral("Corvane"));
    setCentralWidget(m_content);
    setAcceptDrops(true);
    ZEBMainMenu::shared().installIn(menuBar());
    QMenu *windowMenu = menuBar()->addMenu(ZEBLocalizedText::text(QStringLiteral("MainMenuWindow")));
    // The app adds its lists to this one menu rather than a second "Window".
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    QAction *zoomAction = windowMenu->addAction(ZEBLocalizedText::text(QStringLiteral("MainMenuZoom")));
    zoomAction->setObjectName(QStringLiteral("zoomMenuItem"));
    connect(zoomAction, &QAction::triggered, this, &ZEBDownloadsWindowController::zoom);
    resize(760, 420);
    setMinimumSize(520, 260);
    const QByteArray frame = QByteArray::fromBase64(ZEBDefaults::standard().string(frameKey).toLatin1());
    if (!frame.isEmpty()) {
        // Restoring can itself trigger a resize event; the flag makes saveFrame return early, so
        // the frame being read is not written back halfway.
        m_restoring = true;
        restoreGeometry(frame);
        m_restoring = false;
    }
}

ZEBDownloadsWindowController::~ZEBDownloadsWindowController()
{
    qCDebug(lcTrace).noquote() << "*!!*" << metaObject()->className() << "dealloc'ed";
}

void ZEBDownloadsWindowController::showAddDownloadSheet()
{
    show();
    raise();
    activateWindow();
    m_content->addDownload();
}

void ZEBDownloadsWindowController::changeSelectionTo(int section)
{
    m_content->changeSelectionTo(section);
}

bool ZEBDownloadsWindowController::shakeTableViewIconAtIndex(int index)
{
    return m_content->shakeTableViewIconAtIndex(index);
}

void ZEBDownloadsWindowController::prepareForDealloc()
{
    m_content->prepareForDealloc();
    // Cleared before the deferred delete: a sharedController call made before the event loop
    // deletes this window then gets a fresh one, not the one on its way out.
    if (g_shared == this)
        g_shared = nullptr;
    hide();
    deleteLater();
}

void ZEBDownloadsWindowController::zoom()
{
    if (ZEBCorvaneCommons::onlyOptionPressed()) {
        isMaximized() ? showNormal() : showMaximized();
        return;
    }
    // Both heights leave out the desktop's own frame, so the difference is what the main window
    // puts around the content, such as the menu bar: 420 with a content of 398 gives 22.
    const double titlebar = height() - m_content->height();
    const QRectF frame = ZEBDownloadListLogic::zoomedWindowFrame(QRectF(geometry()), QSizeF(m_content->viewSizeForWindowZoom()),
                                                                 titlebar);
    ZEBWindowZoom::zoom(this, frame.toRect());
}

void ZEBDownloadsWindowController::saveFrame()
{
    if (m_restoring)
        return;
    ZEBDefaults &defaults = ZEBDefaults::standard();
    defaults.setString(frameKey, QString::fromLatin1(saveGeometry().toBase64()));
    defaults.synchronize();
}

void ZEBDownloadsWindowController::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible())
        saveFrame();
}

void ZEBDownloadsWindowController::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
}

void ZEBDownloadsWindowController::keyPressEvent(QKeyEvent *event)
{
    // The keypad modifier is left out of the mask on purpose of the test: Enter on the keypad
    // carries it and still counts as plain.
    const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        showAddDownloadSheet();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void ZEBDownloadsWindowController::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // The event comes on gaining as well as losing activation; only the loss is passed on.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        m_content->windowDidResignKey();
}
