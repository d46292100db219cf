#pragma once

#include "platform/workspace/ZEBWorkspace.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QLockFile;
class ZEBIPCServer;

// One app per user session. The first process holds a lock file in the
// user's private runtime folder and listens for the later ones, which hand
// over their arguments and end, and for quit requests of this user's programs.
class ZEBSingleInstance : public QObject
{
    Q_OBJECT
public:
    static inline const QString defaultServiceName = ZEBWorkspace::applicationServiceName;
    // How long a later process waits for the first one to answer.
    static constexpr double forwardTimeoutSeconds = 5;
    // How long it waits for a first one that said it is ending to end (or
    // to take the arguments after all, when its quit was cancelled): the
    // longest quit, the engine's fallback and the last writes, with room.
    static constexpr double endingWaitSeconds = 60;

    explicit ZEBSingleInstance(QString serviceName = defaultServiceName, QObject *parent = nullptr);
    ~ZEBSingleInstance() override;

    // While `ending` says so, links and reopen requests are refused as
    // "ending": an app that has begun to quit would lose them, and the later
    // process waits to become the app in its place. Asked as each request
    // arrives; no function takes everything.
    void refuseArgumentsWhile(std::function<bool()> ending);

    // True when this process is the first: it then listens. False when
    // another one runs; *error is set when neither could be decided.
    bool elect(QString *error = nullptr);

    // Hands the arguments (links, or files made absolute) to the first process;
    // none asks it to show itself. True once it answered. With `firstEnded`,
    // it stops early when the first process ended without answering and says
    // so there: this one may then be elected in its place.
    bool forward(const QStringList &arguments, const QString &workingDirectory, bool *firstEnded = nullptr);

    // What a launch's arguments mean: links and files (relative paths made
    // absolute against the folder the launch ran in).
    static QList<QUrl> urlsFromArguments(const QStringList &arguments, const QString &workingDirectory);

signals:
    void openURLsRequested(const QList<QUrl> &urls);
    void reopenRequested();
    // Another program of this user (the Updater) asks the app to quit, as
    // the Quit command does; `answer` takes whether the app is going to end.
    // `requester` is its connection, destroyed when the program stops
    // waiting for the answer (it gave up, or it ended).
    void quitRequested(const std::function<void(bool quitting)> &answer, QObject *requester);

private:
    QString m_serviceName;
    // Whether the lock of the first process is free: no process holds it.
    bool firstHasEnded() const;

    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    ZEBIPCServer *m_server = nullptr;
    std::function<bool()> m_ending;
};
