// Loaded into a program under test with LD_PRELOAD. Once the application
// object exists it listens on the local socket named by ZEB_TEST_PROBE_SOCKET
// and answers one-line requests:
//   windows          the visible top-level widgets, "Class:objectName" joined by ","
//   click NAME       clicks the visible button, or triggers the action, named NAME
//   text NAME        the text of the widget named NAME
//   shown NAME       "yes" when a window of that class or object name has shown
//                    since the start (popups may close before anyone looks)
//   menu WINDOW PATH walks the menu bar of the visible window WINDOW (class or
//                    object name) along PATH, titles or object names joined by
//                    "/", opening each menu on the way as a click would, and
//                    triggers the entry at its end ("disabled" when it is
//                    shown but cannot be chosen)
//   geometry WINDOW  the visible window's size, "WIDTHxHEIGHT"
//   close WINDOW     closes the visible window (class or object name) the way
//                    its title bar's close button does, on the next turn
//   type NAME TEXT   clicks the visible line edit NAME, puts TEXT in place of
//                    its selection and presses Return
//   key WINDOW KEYS  makes the visible window active and, once it is (else
//                    "inactive": ask again), presses KEYS (such as "Ctrl+Q")
//                    in it on the next turn, through the shortcut handling a
//                    keyboard's key goes through
//   opened           the web and mail links the program handed to the
//                    desktop, joined by " " (they open no browser)
// Answers are one line: "ok", "none" or the text asked for. A process whose
// socket name is taken (a second launch) stays silent.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

namespace {

QSet<QString> g_shownWindows;
QStringList g_openedLinks;

// Takes the links the program opens on the desktop.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
public slots:
    void open(const QUrl &url) { g_openedLinks << url.toString(QUrl::FullyEncoded); }
};

// Remembers every window that shows.
class ShowWatcher : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
            g_shownWindows.insert(QString::fromLatin1(watched->metaObject()->className()));
            if (!watched->objectName().isEmpty())
                g_shownWindows.insert(watched->objectName());
        }
        return false;
    }
};

QAbstractButton *visibleButton(const QString &name)
{
    const auto widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets)
        if (widget->objectName() == name && widget->isVisible())
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                return button;
    // An alert's buttons are found by their text, as the user finds them.
    for (QWidget *widget : widgets)
        if (auto *button = qobject_cast<QAbstractButton *>(widget);
            button && button->isVisible() && button->window()->inherits("QMessageBox")
            && button->text().remove(QLatin1Char('&')) == name)
            return button;
    return nullptr;
}

QAction *action(const QString &name)
{
    const auto widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets) {
        const auto actions = widget->findChildren<QAction *>(name);
        for (QAction *candidate : actions)
            if (candidate->isEnabled())
                return candidate;
    }
    return nullptr;
}

QWidget *visibleWindow(const QString &name)
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets)
        if (widget->isVisible()
            && (widget->objectName() == name || QLatin1String(widget->metaObject()->className()) == name))
            return widget;
    return nullptr;
}

QString plainTitle(QString title)
{
    return title.remove(QLatin1Char('&'));
}

QString walkMenus(const QString &windowName, const QString &path)
{
    QWidget *window = visibleWindow(windowName);
    auto *mainWindow = qobject_cast<QMainWindow *>(window);
    QMenuBar *bar = mainWindow ? mainWindow->menuBar() : window ? window->findChild<QMenuBar *>() : nullptr;
    if (!bar)
        return QStringLiteral("none");
    QList<QAction *> actions = bar->actions();
    const QStringList steps = path.split(QLatin1Char('/'));
    for (int i = 0; i < steps.size(); ++i) {
        QAction *found = nullptr;
        for (QAction *candidate : actions) {
            if (!candidate->isVisible() || candidate->isSeparator())
                continue;
            if (plainTitle(candidate->text()) == steps[i] || candidate->objectName() == steps[i]
                || (candidate->menu() && candidate->menu()->objectName() == steps[i])) {
                found = candidate;
                break;
            }
        }
        if (!found)
            return QStringLiteral("none");
        if (i + 1 < steps.size()) {
            QMenu *menu = found->menu();
            if (!menu || !found->isEnabled())
                return QStringLiteral("none");
            // What a menu shows is often settled as it opens.
            emit menu->aboutToShow();
            actions = menu->actions();
            continue;
        }
        if (found->menu())
            return QStringLiteral("none");
        if (!found->isEnabled())
            return QStringLiteral("disabled");
        QTimer::singleShot(0, found, [found] { found->activate(QAction::Trigger); });
        return QStringLiteral("ok");
    }
    return QStringLiteral("none");
}

QString typeInto(const QString &name, const QString &text)
{
    QLineEdit *edit = nullptr;
    const auto widgets = QApplication::allWidgets();
    for (QWidget *widget : widgets)
        if (widget->objectName() == name && widget->isVisible())
            if ((edit = qobject_cast<QLineEdit *>(widget)))
                break;
    if (!edit)
        return QStringLiteral("none");
    const QPointF centre = QRectF(edit->rect()).center();
    const QPointF global = edit->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(edit, &release);
    if (edit->isReadOnly())
        return QStringLiteral("disabled");
    edit->selectAll();
    edit->insert(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    QKeyEvent enterUp(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &enterUp);
    return QStringLiteral("ok");
}

// The longest the main loop went without turning since the last "stall"
// asked: a timer of 20 ms notes every gap between its ticks.
QElapsedTimer g_sinceTick;
qint64 g_longestGapMs = 0;

QString answer(const QString &request)
{
    const QString command = request.section(QLatin1Char(' '), 0, 0);
    const QString name = request.section(QLatin1Char(' '), 1);
    if (command == QLatin1String("windows")) {
        QStringList windows;
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets)
            if (widget->isVisible())
                windows << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(':')
                               + widget->objectName();
        return windows.join(QLatin1Char(','));
    }
    if (command == QLatin1String("click")) {
        // Clicked on the next turn, so that a dialog the click runs cannot hold the answer up.
        if (QAbstractButton *button = visibleButton(name)) {
            QTimer::singleShot(0, button, &QAbstractButton::click);
            return QStringLiteral("ok");
        }
        if (QAction *found = action(name)) {
            QTimer::singleShot(0, found, &QAction::trigger);
            return QStringLiteral("ok");
        }
        return QStringLiteral("none");
    }
    if (command == QLatin1String("menu"))
        return walkMenus(name.section(QLatin1Char(' '), 0, 0), name.section(QLatin1Char(' '), 1));
    if (command == QLatin1String("geometry")) {
        QWidget *window = visibleWindow(name);
        return window ? QStringLiteral("%1x%2").arg(window->width()).arg(window->height()) : QStringLiteral("none");
    }
    if (command == QLatin1String("close")) {
        QWidget *window = visibleWindow(name);
        if (!window || !window->windowHandle())
            return QStringLiteral("none");
        // Through the platform window, as the window manager's close arrives.
        QPointer<QWindow> handle(window->windowHandle());
        QTimer::singleShot(0, handle, [handle] {
            if (handle)
                handle->close();
        });
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("key")) {
        QWidget *window = visibleWindow(name.section(QLatin1Char(' '), 0, 0));
        const QKeySequence keys(name.section(QLatin1Char(' '), 1), QKeySequence::PortableText);
        if (!window || keys.isEmpty())
            return QStringLiteral("none");
        if (QApplication::activeWindow() != window) {
            window->raise();
            window->activateWindow();
            return QStringLiteral("inactive");
        }
        QPointer<QWidget> target(window);
        const QKeyCombination combination = keys[0];
        QTimer::singleShot(0, window, [target, combination] {
            if (!target)
                return;
            QWidget *focus = target->focusWidget() ? target->focusWidget() : target.data();
            QTest::keyClick(focus, combination.key(), combination.keyboardModifiers());
        });
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("spin") || command == QLatin1String("value")) {
        // A number box set as its arrows and keys set it, or what a number box or switch shows.
        const QString target = command == QLatin1String("spin") ? name.section(QLatin1Char(' '), 0, 0) : name;
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            if (widget->objectName() != target || !widget->isVisible())
                continue;
            if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
                if (command == QLatin1String("value"))
                    return QString::number(spin->value());
                spin->setValue(name.section(QLatin1Char(' '), 1).toInt());
                return QStringLiteral("ok");
            }
            if (auto *box = qobject_cast<QAbstractButton *>(widget); box && command == QLatin1String("value"))
                return box->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
        }
        return QStringLiteral("none");
    }
    if (command == QLatin1String("type"))
        return typeInto(name.section(QLatin1Char(' '), 0, 0), name.section(QLatin1Char(' '), 1));
    if (command == QLatin1String("stall")) {
        const qint64 longest = std::max(g_longestGapMs, g_sinceTick.elapsed());
        g_longestGapMs = 0;
        return QString::number(longest);
    }
    if (command == QLatin1String("opened"))
        return g_openedLinks.join(QLatin1Char(' '));
    if (command == QLatin1String("shown"))
        return g_shownWindows.contains(name) ? QStringLiteral("yes") : QStringLiteral("no");
    if (command == QLatin1String("visible")) {
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets)
            if (widget->objectName() == name && widget->isVisible())
                return QStringLiteral("yes");
        return QStringLiteral("no");
    }
    if (command == QLatin1String("text")) {
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            if (widget->objectName() != name)
                continue;
            if (auto *edit = qobject_cast<QLineEdit *>(widget))
                return edit->text();
            if (auto *label = qobject_cast<QLabel *>(widget))
                return label->text();
            if (auto *button = qobject_cast<QAbstractButton *>(widget))
                return button->text();
        }
        return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

void startProbe()
{
    const QString socketName = qEnvironmentVariable("ZEB_TEST_PROBE_SOCKET");
    if (socketName.isEmpty() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    auto *server = new QLocalServer(QCoreApplication::instance());
    if (!server->listen(socketName)) {
        delete server;
        return;
    }
    QCoreApplication::instance()->installEventFilter(new ShowWatcher(server));
    auto *ticks = new QTimer(server);
    g_sinceTick.start();
    QObject::connect(ticks, &QTimer::timeout, server, [] {
        g_longestGapMs = std::max(g_longestGapMs, g_sinceTick.restart());
    });
    ticks->start(20);
    auto *catcher = new LinkCatcher(server);
    for (const char *scheme : {"http", "https", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), catcher, "open");
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    const QString request = QString::fromUtf8(socket->readLine()).trimmed();
                    QString reply = answer(request);
                    reply.replace(QLatin1Char('\n'), QLatin1Char(' '));
                    socket->write(reply.toUtf8() + '\n');
                    socket->flush();
                }
            });
        }
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)

#include "ZEBTestProbe.moc"
