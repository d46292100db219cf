#pragma once

class ZEBDefaults;

// The libraries' two defaults objects, each created on first use from the
// shared ZEBLibraryAppInfo and kept for the life of the process. Using either
// before the set-up (or GroupAppDefaults in a program without an app group)
// is a programming error and stops the process.

// The standard defaults with the host's appDefaults registered.
ZEBDefaults &AppDefaults();

// The app group's defaults (the same store as ZEBDefaults::suite(groupID))
// with the host's groupAppDefaults registered.
ZEBDefaults &GroupAppDefaults();
