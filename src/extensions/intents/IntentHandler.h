#pragma once

#include <QDeadlineTimer>

#include "extensions/intents/ZEBIntentTypes.h"
#include "platform/error/ZEBError.h"

#include <QString>

#include <functional>
#include <vector>

class ZEBCloudController;

// Answers the three intents from the lists the app cached in the app-group
// defaults, through the process's cloud controller (the extensions' variant).
// It never registers this Mac and never checks links; it tells the app about
// every request it stored. Completions run on the main thread.
//
// Saved links are stored in groups: the first save goes at once, and the
// saves that arrive while a group is under way form the next group, which
// re-reads the shared lists, writes them and uploads its requests once for
// all its links. Each caller is answered when its own request's save has
// answered, with the code it would have got alone.
class IntentHandler
{
public:
    // How long a caller's wait for the request lists' file may be, all its
    // calls of the file together: the answer still comes within 12 s, well
    // before the 25 s a caller on the session bus waits.
    static constexpr int kRowFileWaitMs = 10000;

    static inline const QString extensionUpdateKey = QStringLiteral("atHalvornCorvane-iOSExtensionUpdate");
    static QString intentsErrorDomain();
    static constexpr int intentsErrorCode = 1024;

    using MacOptionsCompletion = std::function<void(const std::optional<std::vector<ZEBIntentMacType>> &macs,
                                                    const ZEBError &error)>;

    // The controller to use; nullptr means the shared one.
    explicit IntentHandler(ZEBCloudController *controller = nullptr);

    // Synchronises the app-group defaults; the handler serves every intent.
    IntentHandler &handlerForIntent();

    void resolveLinkForZEBSaveLink(const ZEBSaveLinkIntent &intent, std::function<void(const ZEBURLResolutionResult &)> completion);
    void handleZEBSaveLink(const ZEBSaveLinkIntent &intent, std::function<void(const ZEBSaveLinkIntentResponse &)> completion);

    void resolveLinkForZEBDownloadLink(const ZEBDownloadLinkIntent &intent,
                                       std::function<void(const ZEBURLResolutionResult &)> completion);
    void resolveMacsForZEBDownloadLink(const ZEBDownloadLinkIntent &intent,
                                       std::function<void(const std::vector<ZEBIntentMacTypeResolutionResult> &)> completion);
    void provideMacsOptionsCollectionForZEBDownloadLink(const ZEBDownloadLinkIntent &intent, MacOptionsCompletion completion);
    void handleZEBDownloadLink(const ZEBDownloadLinkIntent &intent,
                               std::function<void(const ZEBDownloadLinkIntentResponse &)> completion);

    void resolveComputerForZEBGetMacStatus(const ZEBGetMacStatusIntent &intent,
                                           std::function<void(const ZEBIntentMacTypeResolutionResult &)> completion);
    void provideComputerOptionsCollectionForZEBGetMacStatus(const ZEBGetMacStatusIntent &intent,
                                                            MacOptionsCompletion completion);
    void handleZEBGetMacStatus(const ZEBGetMacStatusIntent &intent,
                               std::function<void(const ZEBGetMacStatusIntentResponse &)> completion);

    bool _corvaneIsSetup() const;
    void _resolveURL(const QUrl &url, std::function<void(const ZEBURLResolutionResult &)> completion);
    void _arrayForProvidingMacs(std::function<void(const std::optional<std::vector<ZEBIntentMacType>> &)> completion);

private:
    ZEBCloudController *controller() const;
    void provideMacOptions(MacOptionsCompletion completion);
    // The Macs to offer, or the store's error when they cannot be listed.
    void macsOrError(MacOptionsCompletion completion);
    // Marks the app-group suite, synchronises it and tells the app, then answers.
    static void announceAddThen(std::function<void()> respond);
    // The request lists' file set aside and not yet told of, for the answer.
    QVariantMap takeSetAside() const;
    static bool linkIsUsable(const QUrl &url);

    // Stores the waiting links as one group; the next group starts when it has answered.
    void saveWaitingLinks();

    struct WaitingSave;
    void saveGroup(const std::vector<WaitingSave> &group);
    void downloadOnMacs(const ZEBDownloadLinkIntent &intent,
                        const std::function<void(const ZEBDownloadLinkIntentResponse &)> &completion);
    struct WaitingSave
    {
        QUrl link;
        std::function<void(const ZEBSaveLinkIntentResponse &)> completion;
        // By when the row file must have answered for it.
        QDeadlineTimer deadline;
    };

    ZEBCloudController *m_controller;
    std::vector<WaitingSave> m_waitingSaves;
    bool m_savingGroup = false;
    bool m_syncQueued = false;
};
