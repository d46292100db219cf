/*
 * Hands each question about a link to the static methods of ZEBURLDownloadability and keeps no
 * state of its own.
 */
#include "downloads/linkcheck/ZEBURLDownloadabilityWebChecker.h"

#include "downloads/linkcheck/ZEBURLDownloadability.h"

void ZEBURLDownloadabilityWebChecker::checkURLForDownloadability(const QUrl &url, Completion completion)
{
    ZEBURLDownloadability::checkURLForDownloadability(url, std::move(completion));
}

QString ZEBURLDownloadabilityWebChecker::cachedTitleForURL(const QUrl &url) const
{
    return ZEBURLDownloadability::cachedTitleForURL(url);
}
