#pragma once

#include <QList>
#include <QUrl>

// Adopted by the host application: its answer to the platform's open request,
// through which the release notes hand in links of the app's own scheme.
class WNApplicationURLHandling
{
public:
    virtual ~WNApplicationURLHandling() = default;
    virtual void openURLs(const QList<QUrl> &urls) = 0;
};
