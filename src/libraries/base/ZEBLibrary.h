#pragma once

#include <QObject>
#include <QUrl>

class ZEBDispatchQueue;

// Class-level services shared by the maker's libraries; it holds no instance state.
class ZEBLibrary : public QObject
{
public:
    // The app group's shared folder, $XDG_DATA_HOME/<groupID>/, private to the
    // user (0700). Stops the process without a set-up, without a group
    // identifier, or when the folder cannot be made.
    static QUrl appGroupURL();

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

    // Forgets AppDefaults, GroupAppDefaults and appGroupURL so that a test can
    // set up again from scratch.
    static void resetForTesting();

private:
    ZEBLibrary() = delete;
};
