#pragma once

#include <QString>

#include <functional>
#include <optional>

// Capabilities a host application may offer the maker's libraries. A library
// finds them with dynamic_cast (see ZEBLibrary::hostAdopting); a host that
// does not inherit one lacks that capability.

class UIHelper_TippingAvailability
{
public:
    virtual ~UIHelper_TippingAvailability() = default;
    virtual bool canGiveTips() = 0;
    virtual void openGiveTipUI() = 0;
};

class UIHelper_ReleaseNotes
{
public:
    virtual ~UIHelper_ReleaseNotes() = default;
    virtual bool canShowReleaseNotes() = 0;
    // Calls back with true when a newer version is available.
    virtual void checkForUpdates(std::function<void(bool)> completion) = 0;
    // Calls back with true when the release notes were shown.
    virtual void showReleaseNotes(std::function<void(bool)> completion) = 0;
    virtual bool canPerformUpdate() = 0;
    virtual void performUpdate() = 0;
};

// Adopted by a host subclass of a library view controller.
class UIHelper_ViewControllerWidth
{
public:
    virtual ~UIHelper_ViewControllerWidth() = default;
    // Width in points that the library's view should take in the host's window.
    virtual double desiredWidth() = 0;
};

class ZEBLibraryExtender_Support
{
public:
    virtual ~ZEBLibraryExtender_Support() = default;
    // Extra text for the support mail, if any.
    virtual std::optional<QString> additionalSupportMailInfo() = 0;
};
