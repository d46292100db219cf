/*
 * Sorts download states into finished, failed, running and waiting by explicit comparison, and
 * holds no data of its own. A value that a group does not name gets false, so ZEBDownloadStateNone
 * and a newly added value belong to no group until they are listed here.
 */
#include "model/ZEBDownloadStateRules.h"

namespace ZEBDownloadStateRules {

bool isFinished(ZEBDownloadState state)
{
    switch (state) {
    case ZEBDownloadStateFinished:
    case ZEBDownloadStateFinishedOpenedInBrowser:
    case ZEBDownloadStateFinishedInOwningApp:
    case ZEBDownloadStateFinishedAndOpenedInRuleApp:
        return true;
    default:
        return false;
    }
}

bool isFailed(ZEBDownloadState state)
{
    return state == ZEBDownloadStateFailed || state == ZEBDownloadStateFailedOpeningInExternalApp;
}

bool isRunning(ZEBDownloadState state)
{
    return state == ZEBDownloadStateDownloading;
}

bool isWaiting(ZEBDownloadState state)
{
    switch (state) {
    case ZEBDownloadStateUnsynced:
    case ZEBDownloadStateSynced:
    case ZEBDownloadStateWaitingInQueue:
        return true;
    default:
        return false;
    }
}

// Each state accepted here is also accepted by isFinished().
bool isFinishedWithFile(ZEBDownloadState state)
{
    return state == ZEBDownloadStateFinished || state == ZEBDownloadStateFinishedAndOpenedInRuleApp;
}

} // namespace ZEBDownloadStateRules
