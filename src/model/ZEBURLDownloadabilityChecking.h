#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Whether a link leads to a file or to a web page. The download engine and the
// cloud controller's new-request path ask through this interface; the web-view
// checker (downloads/linkcheck) implements it and the app installs it with
// setShared() at launch, tests install a fake.
class ZEBURLDownloadabilityChecking
{
public:
    // updatedURL: the final link of a file, the link itself for a page, or an
    // invalid QUrl when the check could not resolve the link. suggestedTitle:
    // the page title or the file name found (may be empty). downloadable: YES
    // for a file, NO for a page. mimeType: of the last response seen (may be empty).
    using Completion = std::function<void(const QUrl &updatedURL, const QString &suggestedTitle, bool downloadable,
                                          const QString &mimeType)>;

    virtual ~ZEBURLDownloadabilityChecking() = default;

    // The completion always runs in a later turn of the main loop, never
    // inside this call; an empty completion means nothing is checked.
    virtual void checkURLForDownloadability(const QUrl &url, Completion completion) = 0;
    // The title remembered for the link, empty when none.
    virtual QString cachedTitleForURL(const QUrl &url) const = 0;

    // The process's checker; nullptr until one is installed. The caller of
    // setShared keeps ownership (nullptr uninstalls).
    static ZEBURLDownloadabilityChecking *shared() { return slot(); }
    static void setShared(ZEBURLDownloadabilityChecking *checker) { slot() = checker; }

private:
    static ZEBURLDownloadabilityChecking *&slot()
    {
        static ZEBURLDownloadabilityChecking *checker = nullptr;
        return checker;
    }
};
