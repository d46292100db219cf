/*
 * Holds a Shortcut's name, input flag and icon, carries the first two through a keyed archive and
 * reads the icon from its file on request. encodeWithCoder and initWithCoder must use the same
 * keys, or a saved object does not come back whole. One mutex guards name, URL and image, the
 * flags are atomics, and icon goes through the locking accessors.
 */
#include "platform/shortcuts/ZEBShortcutObject.h"

#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/bookmark/ZEBBookmark.h"

#include <QPainter>
#include <QPainterPath>

ZEB_REGISTER_ARCHIVE_CLASS(ZEBShortcutObject, "", &ZEBShortcutObject::initWithCoder)

ZEBShortcutObject::ZEBShortcutObject(const QString &name) : m_name(name) {}

QSet<QString> ZEBShortcutObject::codingTypes()
{
    return {QStringLiteral("ZEBShortcutObject"), ZEBArchiveClasses::String, ZEBArchiveClasses::Number,
            ZEBArchiveClasses::Data};
}

std::shared_ptr<ZEBShortcutObject> ZEBShortcutObject::decodedObject(const QByteArray &data)
{
    if (data.isEmpty())
        return nullptr;
    // The cast gives null when the archive holds an object of another class.
    return std::dynamic_pointer_cast<ZEBShortcutObject>(ZEBKeyedUnarchiver::unarchivedObject(data, codingTypes()));
}

QByteArray ZEBShortcutObject::encodedObject() const
{
    return ZEBKeyedArchiver::archivedData(*this);
}

QString ZEBShortcutObject::archiveClassName() const
{
    return QStringLiteral("ZEBShortcutObject");
}

void ZEBShortcutObject::encodeWithCoder(ZEBKeyedArchiver &coder) const
{
    coder.encodeString(QStringLiteral("name"), name());
    coder.encodeBool(QStringLiteral("acceptsInput"), acceptsInput());
}

ZEBCodingPtr ZEBShortcutObject::initWithCoder(ZEBKeyedUnarchiver &decoder)
{
    auto object = std::make_shared<ZEBShortcutObject>();
    object->setName(decoder.decodeString(QStringLiteral("name")));
    object->setAcceptsInput(decoder.decodeBool(QStringLiteral("acceptsInput")));
    // Checked after both reads, so an object filled from a failed decode is not handed out.
    if (decoder.hasFailed())
        return nullptr;
    return object;
}

QString ZEBShortcutObject::name() const
{
    QMutexLocker lock(&m_mutex);
    return m_name;
}

void ZEBShortcutObject::setName(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    m_name = name;
}

QUrl ZEBShortcutObject::iconURL() const
{
    QMutexLocker lock(&m_mutex);
    return m_iconURL;
}

void ZEBShortcutObject::setIconURL(const QUrl &url)
{
    QMutexLocker lock(&m_mutex);
    m_iconURL = url;
}

QImage ZEBShortcutObject::actualImage() const
{
    QMutexLocker lock(&m_mutex);
    return m_actualImage;
}

void ZEBShortcutObject::setActualImage(const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    m_actualImage = image;
}

QImage ZEBShortcutObject::icon()
{
    // Works on copies and leaves the mutex free while the file is read. QMutex is not recursive by
    // default, so holding it here would deadlock in setActualImage.
    QImage image = actualImage();
    if (!image.isNull()) {
        m_iconIsLoaded = true;
        return image;
    }
    const QUrl url = iconURL();
    // Without a URL iconIsLoaded stays as it was, and a call after setIconURL can still load the
    // icon.
    if (url.isEmpty())
        return image;
    const QString path = url.toLocalFile();
    if (!path.isEmpty() && ZEBBookmark::startAccessing(path)) {
        image = QImage(path);
        ZEBBookmark::stopAccessing(path);
        // An unreadable file stores a null image, so the next call tries the file again. The
        // fallback picture is returned but not stored.
        setActualImage(image);
    }
    m_iconIsLoaded = true;
    return image.isNull() ? fallbackIcon() : image;
}

QImage ZEBShortcutObject::fallbackIcon()
{
    // Three stacked tiles: the picture the Shortcuts application is known by.
    static const QImage icon = [] {
        constexpr int side = 128;
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colours[] = {QColor(0x5b, 0x5f, 0xd6), QColor(0xd9, 0x4f, 0x8a), QColor(0x2f, 0xa8, 0xc9)};
        for (int i = 0; i < 3; ++i) {
            QPainterPath tile;
            // Each tile sits 18 pixels right of and above the one before: left edges 12, 30, 48
            // and top edges 64, 46, 28.
            const double offset = 12 + i * 18;
            tile.addRoundedRect(QRectF(offset, 52 - i * 18 + 12, 68, 68), 14, 14);
            painter.setPen(QPen(Qt::white, 4));
            painter.setBrush(colours[i]);
            painter.drawPath(tile);
        }
        return image;
    }();
    return icon;
}
