#pragma once

#include <QList>
#include <QString>

// One entry of the version feed. Lists of it keep the feed's order: newest first.
struct AvailableVersion {
    QString version;
    QString build;
    double releaseDate = 0; // seconds since 2001-01-01 00:00 UTC
    bool isPublic = false;

    bool operator==(const AvailableVersion &) const = default;
};

using AvailableVersions = QList<AvailableVersion>;
