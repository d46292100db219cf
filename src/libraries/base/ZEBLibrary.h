#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class ZEBDispatchQueue;

// Class-level services shared by the maker's libraries; it holds no instance state.
class ZEBLibrary : public QObject
{
public:
    // The app group's shared folder, $XDG_DATA_HOME/<groupID>/, private to the
    // user (0700); nothing when it cannot be made or made private (a file in
    // its place, a folder of another user). Stops the process without a
    // set-up or without a group identifier: those are programming errors.
    static std::optional<QUrl> appGroupURL();
    // Where that folder belongs, made or not (for messages).
    static QString appGroupPath();

    // Labelled with the main bundle's identifier followed by ".ConcurrentQueue"
    // and ".SequentialQueue".
    static ZEBDispatchQueue &concurrentBackgroundQueue();
    static ZEBDispatchQueue &sequentialBackgroundQueue();

    // The host's application object, which the libraries ask for optional
    // capabilities (the protocols in ZEBLibraryHostProtocols.h). Defaults to
    // the QCoreApplication instance.
    static QObject *hostApplication();
    static void setHostApplication(QObject *host);

    // The host application when it adopts Protocol, else nullptr (the library
    // then leaves the feature out).
    template<class Protocol>
    static Protocol *hostAdopting()
    {
        return dynamic_cast<Protocol *>(hostApplication());
    }

    // "mailto:" + the address as given + "?subject=" + subject + "&body=" +
    // body (the body key is always there), the texts percent-encoded.
    static QUrl createMailtoURL(const QString &to, const QString &subject, const std::optional<QString> &body);
    // A mail to the maker's support with the app and system information.
    // Needs the set-up and a running QGuiApplication; build it on the main thread.
    static QUrl createSupportMailtoURL();
    static QString defaultSupportMailBody();

    // Forgets AppDefaults, GroupAppDefaults and appGroupURL so that a test can
    // set up again from scratch.
    static void resetForTesting();

private:
    ZEBLibrary() = delete;
};
