#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

// Takes the web pages the app hands to the desktop while it lives, instead of
// a browser.
class ZEBOpenedPages : public QObject
{
    Q_OBJECT
public:
    ZEBOpenedPages()
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~ZEBOpenedPages() override
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    QList<QUrl> pages;

public slots:
    void open(const QUrl &url) { pages << url; }
};
