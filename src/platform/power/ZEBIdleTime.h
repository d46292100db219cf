#pragma once

#include <optional>

// How long the user has left keyboard and pointer alone. Main thread only.
class ZEBIdleTime
{
public:
    virtual ~ZEBIdleTime() = default;

    // Seconds since the last input event of any kind; nullopt when the
    // desktop offers no way to tell.
    virtual std::optional<double> secondsSinceLastInput() const = 0;

    // The desktop's source (GNOME's idle monitor, else logind's idle hint of
    // this session) unless a test installed another. Never null.
    static ZEBIdleTime &shared();
    // The caller keeps ownership; nullptr restores the desktop's source.
    static void setShared(ZEBIdleTime *source);
};

// Test double: the idle time a test sets.
class ZEBFakeIdleTime : public ZEBIdleTime
{
public:
    std::optional<double> seconds;
    std::optional<double> secondsSinceLastInput() const override { return seconds; }
};
