#include "app/shell/ZEBQuitKey.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

class QuitKeyFilter : public QObject
{
public:
    QuitKeyFilter(QAction *quit, QObject *parent) : QObject(parent), m_quit(quit) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !m_quit)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !widget->isWindow() || widget->windowType() != Qt::Window)
            return false;
        // The same action: its enabled state (off while the app deletes its
        // data) holds here too, and a menu bar holding it is no second claim
        // on the key.
        if (!widget->actions().contains(m_quit.data()))
            widget->addAction(m_quit);
        return false;
    }

private:
    QPointer<QAction> m_quit;
};

} // namespace

namespace ZEBQuitKey {

void install(QAction *quit)
{
    if (!quit || !qApp)
        return;
    qApp->installEventFilter(new QuitKeyFilter(quit, quit));
}

} // namespace ZEBQuitKey
