/*
 * Shows the downloads content in a parentless, frameless window that deletes itself once a close
 * is accepted. placeAt picks the screen, and frameFor works out the rectangle from its arguments
 * alone. Escape, the app losing focus and direct close calls all end in closeEvent, which puts the
 * close off while a nested loop runs and otherwise tells the content and the listeners once.
 */
#include "app/shell/ZEBDownloadsPopup.h"

#include "platform/dispatch/ZEBNestedLoop.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

ZEBDownloadsPopup::ZEBDownloadsPopup()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // A Qt::Popup would take every click of the sheets it opens (the add
    // sheet is window-modal on this window) and close under them.
    setObjectName(QStringLiteral("downloadsPopup"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new ZEBDownloadsWindowContentViewController(false, this);
    layout->addWidget(m_content);
    resize(QSize(defaultWidth, defaultHeight).expandedTo(m_content->minimumSizeHint()));

    // With a sheet open the change is ignored, not remembered: the popup stays until a later close
    // or state change.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && isVisible() && !hasOpenSheet())
            close();
    });
}

ZEBDownloadsPopup::~ZEBDownloadsPopup() = default;

bool ZEBDownloadsPopup::hasOpenSheet() const
{
    // The search covers all descendants, so a sheet parented to a widget deep inside the content
    // counts too; a hidden dialog does not.
    const auto dialogs = findChildren<QDialog *>();
    for (const QDialog *dialog : dialogs)
        if (dialog->isVisible())
            return true;
    return false;
}

QRect ZEBDownloadsPopup::frameFor(const QRect &statusItemRect, const QSize &size, const QPoint &cursor,
                                  const QRect &screenArea)
{
    QRect frame(QPoint(), size);
    if (statusItemRect.isValid() && !statusItemRect.isEmpty()) {
        // An item at x 1890, 24 wide, has its centre at 1901, so a popup 640 wide starts at 1581;
        // on a screen 1920 wide the clamp below moves it to 1280.
        frame.moveLeft(statusItemRect.center().x() - size.width() / 2);
        // A panel at the bottom of the screen: the popup opens upwards.
        if (statusItemRect.center().y() > screenArea.center().y())
            frame.moveBottom(statusItemRect.top() - 1);
        else
            frame.moveTop(statusItemRect.bottom() + 1);
    } else {
        frame.moveLeft(cursor.x() - size.width() / 2);
        frame.moveTop(screenArea.top());
    }
    // The left and top checks come after right and bottom, so a popup larger than the area keeps
    // its top left corner visible.
    if (frame.right() > screenArea.right())
        frame.moveRight(screenArea.right());
    if (frame.left() < screenArea.left())
        frame.moveLeft(screenArea.left());
    if (frame.bottom() > screenArea.bottom())
        frame.moveBottom(screenArea.bottom());
    if (frame.top() < screenArea.top())
        frame.moveTop(screenArea.top());
    return frame;
}

void ZEBDownloadsPopup::placeAt(const QRect &statusItemRect)
{
    const QPoint cursor = QCursor::pos();
    QScreen *screen = nullptr;
    if (statusItemRect.isValid() && !statusItemRect.isEmpty())
        screen = QGuiApplication::screenAt(statusItemRect.center());
    if (!screen)
        screen = QGuiApplication::screenAt(cursor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all the area has the popup's own size, and the clamps put it at the
    // origin.
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(), size());
    setGeometry(frameFor(statusItemRect, size(), cursor, area));
}

void ZEBDownloadsPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZEBDownloadsPopup::closeEvent(QCloseEvent *event)
{
    // A drag out of one of its lists runs on the stack of that list: the
    // popup closes, and goes, once the drag has returned.
    if (ZEBNestedLoop::isRunning()) {
        // Ignoring the event keeps the widget alive despite WA_DeleteOnClose; the flag makes
        // repeated close calls queue a single retry.
        event->ignore();
        if (!std::exchange(m_closeWaits, true))
            ZEBNestedLoop::whenNoneRuns(this, [this] {
                m_closeWaits = false;
                close();
            });
        return;
    }
    if (!m_closed) {
        m_closed = true;
        m_content->prepareForDealloc();
        emit closed();
    }
    QWidget::closeEvent(event);
}
