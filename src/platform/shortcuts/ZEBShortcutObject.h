#pragma once

#include "platform/archive/ZEBSecureCoding.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class ZEBKeyedArchiver;
class ZEBKeyedUnarchiver;

// One of the user's Shortcuts as the service describes it. Only the name and
// the input flag travel in the archive; the icon is loaded on demand from the
// file the service keeps. The text, URL and image properties may be read on
// one thread while a cell loads the icon on another.
class ZEBShortcutObject : public ZEBSecureCoding
{
public:
    ZEBShortcutObject() = default;
    explicit ZEBShortcutObject(const QString &name);

    static bool supportsSecureCoding() { return true; }
    static QSet<QString> codingTypes();
    // Nothing for empty or undecodable bytes.
    static std::shared_ptr<ZEBShortcutObject> decodedObject(const QByteArray &data);
    QByteArray encodedObject() const;

    QString archiveClassName() const override;
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override;
    static ZEBCodingPtr initWithCoder(ZEBKeyedUnarchiver &decoder);

    bool acceptsInput() const { return m_acceptsInput; }
    void setAcceptsInput(bool value) { m_acceptsInput = value; }
    bool iconIsLoaded() const { return m_iconIsLoaded; }
    void setIconIsLoaded(bool value) { m_iconIsLoaded = value; }
    bool hasRequestedIcon() const { return m_hasRequestedIcon; }
    void setHasRequestedIcon(bool value) { m_hasRequestedIcon = value; }
    bool hasRequestedInputStatus() const { return m_hasRequestedInputStatus; }
    void setHasRequestedInputStatus(bool value) { m_hasRequestedInputStatus = value; }
    bool hasLoadedInputStatus() const { return m_hasLoadedInputStatus; }
    void setHasLoadedInputStatus(bool value) { m_hasLoadedInputStatus = value; }

    QString name() const;
    void setName(const QString &name);
    QUrl iconURL() const;
    void setIconURL(const QUrl &url);
    QImage actualImage() const;
    void setActualImage(const QImage &image);

    // The image to show: the loaded icon; the stand-in when the icon file
    // cannot be read; nothing when the service gave no icon file.
    QImage icon();

    // The stand-in picture for a Shortcut whose icon cannot be loaded, made
    // once per process.
    static QImage fallbackIcon();

private:
    std::atomic<bool> m_acceptsInput{false};
    std::atomic<bool> m_iconIsLoaded{false};
    std::atomic<bool> m_hasRequestedIcon{false};
    std::atomic<bool> m_hasRequestedInputStatus{false};
    std::atomic<bool> m_hasLoadedInputStatus{false};
    mutable QMutex m_mutex;
    QString m_name;
    QUrl m_iconURL;
    QImage m_actualImage;
};

using ZEBShortcutObjectPtr = std::shared_ptr<ZEBShortcutObject>;
