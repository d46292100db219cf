#pragma once

#include <QtGlobal>

// The state of a download request. 10 is not assigned; 0 means no state yet.
enum ZEBDownloadState : quint64 {
    ZEBDownloadStateNone = 0,
    ZEBDownloadStateUnsynced = 1,
    ZEBDownloadStateSynced = 2,
    ZEBDownloadStateWaitingInQueue = 3,
    ZEBDownloadStateDownloading = 4,
    ZEBDownloadStateFailed = 5,
    ZEBDownloadStateFinished = 6,
    ZEBDownloadStateCancelled = 7,
    ZEBDownloadStateFinishedOpenedInBrowser = 8,
    ZEBDownloadStatePausedForSystemSleep = 9,
    ZEBDownloadStateFailedOpeningInExternalApp = 11,
    ZEBDownloadStateFinishedInOwningApp = 12,
    ZEBDownloadStateFinishedAndOpenedInRuleApp = 13,
};
