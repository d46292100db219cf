// Loaded into a program under test with LD_PRELOAD. Once the application
// object exists it listens on the local socket named by ZEB_TEST_PROBE_SOCKET
// and answers one-line requests:
//   windows          the visible top-level widgets, "Class:objectName" joined by ","
//   click NAME       clicks the visible button, or triggers the action, named NAME
//   text NAME        the text of the widget named NAME
//   shown NAME       "yes" when a window of that class or object name has shown
//                    since the start (popups may close before anyone looks)
// Answers are one line: "ok", "none" or the text asked for. A process whose
// socket name is taken (a second launch) stays silent.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>
#include <QTimer>
#include <QWidget>

namespace {

QSet<QString> g_shownWindows;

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
    if (command == QLatin1String("shown"))
        return g_shownWindows.contains(name) ? QStringLiteral("yes") : QStringLiteral("no");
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
