#pragma once

#include "model/ZEBURLDownloadabilityChecking.h"

// The checker the app installs for the download engine and the cloud
// controller: every question goes to a hidden-page check (ZEBURLDownloadability).
class ZEBURLDownloadabilityWebChecker : public ZEBURLDownloadabilityChecking
{
public:
    void checkURLForDownloadability(const QUrl &url, Completion completion) override;
    QString cachedTitleForURL(const QUrl &url) const override;
};
