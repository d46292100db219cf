// corvane_engine_child PARTIAL-FOLDER DOWNLOAD-FOLDER LINK RECORD-ID FILE-NAME
// The download engine in a process of its own, loading one link, so that a
// test can kill it mid-file as a crash would and start the engine again, or
// run it under a file-size limit. It prints "state N" as the download's state
// changes.
#include "ZEBTestCloudController.h"

#include "downloads/ZEBDownloadController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/program/ZEBProgram.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Every link is a file: the check itself is not what this process is for.
class ChildEnvironment : public ZEBDownloadControllerEnvironment
{
public:
    std::shared_ptr<ZEBRule> ruleForAssignedURL(const QUrl &) override { return nullptr; }
    std::shared_ptr<ZEBRule> ruleForDownloadedFileURL(const QUrl &, const QUrl &, const QString &) override { return nullptr; }
    void post(Notification, const std::shared_ptr<ZEBLocalDownload> &, bool) override {}
    void checkURLForDownloadability(const QUrl &url, ZEBURLDownloadabilityChecking::Completion completion) override
    {
        ZEBDispatch::main([url, completion] { completion(url, QString(), true, QStringLiteral("application/octet-stream")); });
    }
};

} // namespace

int main(int argc, char **argv)
{
    ZEBProgram::ignoreFileSizeLimitSignal();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: corvane_engine_child PARTIAL-FOLDER DOWNLOAD-FOLDER LINK RECORD-ID FILE-NAME\n");
        return 2;
    }
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(args[2]));
    ZEBTestCloudController cloud;
    cloud.setAutoComplete(true);
    cloud.local = std::make_shared<ZEBRegisteredDevice>();
    cloud.local->setRecordID(QStringLiteral("THIS-MAC"));

    ZEBTransferSession::Configuration configuration;
    configuration.partialFolder = args[1];
    ZEBDownloadController engine(std::make_shared<ChildEnvironment>(), configuration);
    auto download = std::make_shared<ZEBLocalDownload>();
    download->setRecordID(args[4]);
    download->setUrl(QUrl(args[3]));
    download->setFilename(args[5]);
    download->setMacRecordID(cloud.local->recordID());
    download->setDownloadState(ZEBDownloadStateWaitingInQueue);
    download->setChangesSynced(true);
    download->createProgressAndFakeFileForDownload();
    QObject::connect(download.get(), &ZEBDownload::downloadStateChanged, &app, [download] {
        std::printf("state %d\n", int(download->downloadState()));
        std::fflush(stdout);
    });
    engine.setupDownloads(ZEBDownloadController::DownloadList{download});
    return app.exec();
}
