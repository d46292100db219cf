#pragma once

#include <QString>

#include <memory>

class ZEBLocalDownload;

// What a local download asks of the download engine. The engine installs
// itself; the extensions have no engine, so there these calls do nothing.
class ZEBDownloadEngineHooks
{
public:
    virtual ~ZEBDownloadEngineHooks() = default;

    // Stops the download's transfer, keeping its resume data.
    virtual void cancelDownload(const std::shared_ptr<ZEBLocalDownload> &download) = 0;
    // Runs the queue again without a new list.
    virtual void runQueue() = 0;
    // Removes the download's resume record and the partial data it names.
    virtual void removeResumeData(const QString &recordID) = 0;

    static ZEBDownloadEngineHooks *installed();
    // The caller keeps ownership; nullptr uninstalls.
    static void install(ZEBDownloadEngineHooks *engine);
};
