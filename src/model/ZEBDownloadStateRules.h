#pragma once

#include "model/ZEBDownloadState.h"

// Which states count as finished, failed, running or waiting. The lists, the
// engine and the sync all ask here, so a new state is taught in one place.
// Cancelled and paused for sleep belong to none of the four.
namespace ZEBDownloadStateRules {

// Ended well: the file was saved, or handed to the browser or another app.
bool isFinished(ZEBDownloadState state);

// Ended badly: the transfer failed, or the app meant to open it could not.
bool isFailed(ZEBDownloadState state);

// A transfer is under way.
bool isRunning(ZEBDownloadState state);

// Not yet begun: still to reach the store, to be taken by a computer, or in
// that computer's queue.
bool isWaiting(ZEBDownloadState state);

// Finished with the file left in the download folder on this computer (not
// handed to a browser or another app), so it can be shown, opened or removed.
bool isFinishedWithFile(ZEBDownloadState state);

} // namespace ZEBDownloadStateRules
