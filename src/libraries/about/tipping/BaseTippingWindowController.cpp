/*
 * Hosts a tip form in a top-level window or a window-modal sheet and forwards window events to it.
 * The static show ties the steps together: it takes a window from the factory, hands over the
 * accessory, loads the form, sizes the window and only then shows it. The form and the accessory
 * are held through QPointers, so either may be destroyed first.
 */
#include "libraries/about/tipping/BaseTippingWindowController.h"

#include "libraries/about/tipping/BaseTippingWindowContentViewController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

BaseTippingWindowController::BaseTippingWindowController(QWidget *parent) : QWidget(parent, Qt::Window)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window grows when the form shows more (the ready controls after loading).
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

BaseTippingWindowController *BaseTippingWindowController::windowController()
{
    qFatal("must be overridden by subclass");
}

// The content must not be null. Making it a child of this window is also what lets the form find
// the window's accessory through window().
void BaseTippingWindowController::setContentViewController(BaseTippingWindowContentViewController *content)
{
    m_content = content;
    content->setParent(this);
    layout()->addWidget(content);
}

BaseTippingWindowController *BaseTippingWindowController::show(
    const std::function<BaseTippingWindowController *()> &factory, QWidget *parent, QWidget *accessoryViewController)
{
    BaseTippingWindowController *controller = factory ? factory() : nullptr;
    if (!controller)
        qFatal("the tip window's class gave no window controller");
    // Has to come before loading: the form picks its accessory once, in viewDidLoad, and would
    // otherwise install the default one.
    controller->setAccessoryVC(accessoryViewController);
    if (controller->m_content)
        controller->m_content->loadViewIfNeeded();
    // Loading has added the accessory and may have fixed the width, so the size is right only now.
    controller->adjustSize();
    if (parent) {
        // parent may be any widget inside the window; the sheet attaches to its top-level window,
        // which then owns it. Changing the parent hides a widget, so this precedes showing.
        controller->setParent(parent->window(), Qt::Sheet);
        controller->setWindowModality(Qt::WindowModal);
        // Qualified because the static show of this class hides QWidget::show.
        controller->QWidget::show();
        controller->raise();
        controller->activateWindow();
    } else {
        controller->QWidget::show();
        controller->raise();
        controller->activateWindow();
        // On a 1920 by 1040 area at the origin, a 420 by 300 window moves to (959, 519) - (209,
        // 149) = (750, 370).
        if (QScreen *screen = controller->screen() ? controller->screen() : QGuiApplication::primaryScreen())
            controller->move(screen->availableGeometry().center() - controller->rect().center());
    }
    return controller;
}

// Detaching hands the accessory back to the caller, so deleting this window later does not delete
// it. An accessory set on the form itself is not touched here; the form's destructor detaches that
// one.
void BaseTippingWindowController::closeEvent(QCloseEvent *event)
{
    if (m_accessoryVC) {
        m_accessoryVC->setParent(nullptr);
        m_accessoryVC = nullptr;
    }
    if (m_content)
        m_content->windowWillClose();
    QWidget::closeEvent(event);
}

void BaseTippingWindowController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Qt sends ActivationChange on losing activation as well, so isActiveWindow() picks out the
    // gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_content) {
        m_content->windowDidBecomeKey();
        m_content->windowDidBecomeMain();
    }
}

void BaseTippingWindowController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->windowDidResize();
}

// The base class's result is returned unchanged, so telling the content does not affect how the
// event is handled.
bool BaseTippingWindowController::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if ((event->type() == QEvent::Expose || event->type() == QEvent::Hide) && m_content)
        m_content->windowDidChangeOcclusionState();
    return handled;
}
