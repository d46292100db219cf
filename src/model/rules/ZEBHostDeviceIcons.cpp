/*
 * Finds pictures for device types, in colour or as template images, and trims and fits images to
 * their visible content. Colour icons go from the device number to a type identifier, then to
 * bundled artwork or a theme icon, and through the trimming into a cache. Template icons are
 * picked straight from number ranges and cached at their bundled size. Both caches live as long as
 * the process and have no lock, so the calls that use them belong on one thread.
 */
#include "model/rules/ZEBHostDeviceIcons.h"

#include "model/ZEBCorvaneCommons.h"

#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QPainter>

namespace ZEBHostCategory {

namespace {

QHash<QString, QImage> &colourCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

// Kept apart from the colour cache because its images depend on the device type alone, so the key
// needs neither size nor padding.
QHash<QString, QImage> &templateCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

// A name without artwork gives a null image, which the callers test to choose their fallback.
QImage bundled(const QString &name)
{
    return QImage(QStringLiteral(":/device-icons/") + name + QStringLiteral(".png"));
}

// Where our artwork is missing, a desktop theme may still have a picture.
QImage themeIcon(const QString &name, int side)
{
    // Pixmaps need a GUI application; under a plain QCoreApplication the answer is a null image.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()) || !QIcon::hasThemeIcon(name))
        return {};
    return QIcon::fromTheme(name).pixmap(side, side).toImage();
}

// One row ties the start of a type identifier to our artwork and to the theme icon used when that
// artwork is missing. The first matching row wins.
struct Family {
    const char *prefix;
    const char *artwork;
    const char *themeName;
};

// Longer prefixes first, so "com.apple.macbook" is not taken for "com.apple.mac".
const Family kFamilies[] = {
    {"com.apple.macbook", "laptop", "computer-laptop"},
    {"com.apple.macmini", "macmini", "computer"},
    {"com.apple.developer-transition-kit", "macmini", "computer"},
    {"com.apple.macstudio", "macstudio", "computer"},
    {"com.apple.macpro-cylinder", "macpro-cylinder", "computer"},
    {"com.apple.macpro", "macpro", "computer"},
    {"com.apple.imac", "imac", "computer"},
    {"com.apple.ipad", "tablet", "tablet"},
    {"com.apple.ipod", "ipod", "multimedia-player"},
    {"com.apple.iphone", "phone", "phone"},
    {"com.apple.vision", "vision", "video-display"},
};

} // namespace

QImage iconForDeviceTypeIdentifier(const QString &typeIdentifier)
{
    QString artwork, themeName;
    // Compared whole, not as a prefix: "com.apple.mac" also begins the identifiers of the laptops
    // and towers in the table.
    if (typeIdentifier == QLatin1String("com.apple.mac")) {
        artwork = QStringLiteral("display");
        themeName = QStringLiteral("computer");
    } else if (typeIdentifier == QLatin1String("public.device")) {
        artwork = QStringLiteral("device");
        themeName = QStringLiteral("drive-removable-media");
    } else {
        for (const Family &family : kFamilies) {
            if (typeIdentifier.startsWith(QLatin1String(family.prefix))) {
                artwork = QLatin1String(family.artwork);
                themeName = QLatin1String(family.themeName);
                break;
            }
        }
    }
    // An unknown identifier gives a null image, so deviceIconForType can move on to its next
    // choice.
    if (artwork.isEmpty())
        return {};
    const QImage image = bundled(artwork);
    return image.isNull() ? themeIcon(themeName, 256) : image;
}

QImage deviceIconForType(quint64 deviceType, double longestSide, bool pad)
{
    // Everything that shapes the result is in the key: type 5 at side 32 with padding gives
    // "5-32.000000-1".
    const QString key = QString::asprintf("%lld-%f-%d", qint64(deviceType), longestSide, pad ? 1 : 0);
    auto &cache = colourCache();
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd())
        return *cached;
    QImage icon = iconForDeviceTypeIdentifier(ZEBCorvaneCommons::UTIOfDeviceType(deviceType));
    // An unknown type falls back to the generic computer, and that in turn to the generic device.
    if (icon.isNull())
        icon = iconForDeviceTypeIdentifier(QStringLiteral("com.apple.mac"));
    if (icon.isNull())
        icon = iconForDeviceTypeIdentifier(QStringLiteral("public.device"));
    // The box is twice the asked side, so 32 allows up to 64 by 64 pixels. Zero or less leaves the
    // size invalid, which turns scaling off.
    const QSizeF target = longestSide > 0 ? QSizeF(longestSide * 2, longestSide * 2) : QSizeF();
    const QImage result = imageWithAlphaEdgesTrimmedFromImage(icon, target, false, pad);
    cache.insert(key, result);
    return result;
}

QImage templateMacIconForType(quint64 deviceType)
{
    const QString key = QString::number(qint64(deviceType));
    auto &cache = templateCache();
    const auto cached = cache.constFind(key);
    if (cached != cache.constEnd())
        return *cached;

    // The newest system's choice for each family; families with a dedicated
    // symbol there get their own picture, the rest the sidebar picture. The
    // symbols tell generations apart: the 2019 tower, the tablet without home
    // button, and phones with home button, notch or island.
    QString artwork;
    const quint64 t = deviceType;
    // The order matters: 405 must be tested before the range 400 to 499 that contains it. Numbers
    // between the ranges, such as 304 or 604, end at the display picture.
    if (t == 0)
        artwork = QStringLiteral("pc");
    else if (t <= 99)
        artwork = QStringLiteral("laptop");
    else if (t >= 100 && t <= 199)
        artwork = QStringLiteral("macmini");
    else if (t >= 200 && t <= 300)
        artwork = QStringLiteral("imac");
    else if (t == 301)
        artwork = QStringLiteral("macpro");
    else if (t == 302)
        artwork = QStringLiteral("macpro-cylinder");
    else if (t == 303)
        artwork = QStringLiteral("macpro-gen3");
    else if (t == 405)
        artwork = QStringLiteral("tablet-edge");
    else if (t >= 400 && t <= 499)
        artwork = QStringLiteral("tablet-homebutton");
    else if (t == 500)
        artwork = QStringLiteral("ipod");
    else if (t == 600)
        artwork = QStringLiteral("phone-homebutton");
    else if (t == 601 || t == 602)
        artwork = QStringLiteral("phone-notch");
    else if (t == 603)
        artwork = QStringLiteral("phone-island");
    else if (t >= 700 && t <= 799)
        artwork = QStringLiteral("macstudio");
    else
        artwork = QStringLiteral("display");

    QImage image = bundled(QStringLiteral("template-") + artwork);
    if (image.isNull())
        image = bundled(QStringLiteral("template-display"));
    // The mark travels with the image and its copies, so a holder can tell a template from a
    // coloured icon.
    image.setText(QStringLiteral("template"), QStringLiteral("1"));
    cache.insert(key, image);
    return image;
}

QImage imageWithAlphaEdgesTrimmedFromImage(const QImage &image, const QSizeF &resizeTo, bool trimAllAlpha,
                                           bool returnedImageShouldBePadded)
{
    if (image.isNull())
        return {};
    // Without alpha there are no edges to find, and the image goes back as it is, neither scaled
    // nor padded.
    if (!image.hasAlphaChannel())
        return image;

    // The scan below reads whole QRgb values from each line, which holds only for a 32-bit format.
    const QImage bitmap = image.convertToFormat(QImage::Format_ARGB32);
    const int width = bitmap.width(), height = bitmap.height();
    // Alpha at or above 0.9999999 of full is only the full value in 8 bits.
    const int threshold = trimAllAlpha ? 255 : 1;
    auto isContent = [&](int x, int y) {
        return qAlpha(reinterpret_cast<const QRgb *>(bitmap.constScanLine(y))[x]) >= threshold;
    };
    // The bounds start inside out, so the first content pixel sets all four; a bottom still at -1
    // means that none was found.
    int top = height, bottom = -1, left = width, right = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!isContent(x, y))
                continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    // Nothing reached the threshold: the image is fully transparent or, with trimAllAlpha, has no
    // fully opaque pixel.
    if (bottom < 0)
        return bitmap;
    // A QRect made from two points includes both: left 2 and right 5 give a width of 4.
    QImage result = bitmap.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
    if (result.isNull() || result.width() == 0 || result.height() == 0)
        return bitmap;

    // Only shrinks: content that already fits the box keeps its size.
    if (resizeTo.width() > 0 && resizeTo.height() > 0 &&
        (result.width() - resizeTo.width() > 0.0001 || result.height() - resizeTo.height() > 0.0001)) {
        const double aspect = double(result.width()) / double(result.height());
        // Fits the tighter side. In a 64 by 64 box, content of 200 by 100 has aspect 2 and becomes
        // 64 by 32; content of 100 by 200 has aspect 0.5 and becomes 32 by 64.
        QSizeF fitted = resizeTo.height() < resizeTo.width() / aspect
                            ? QSizeF(aspect * resizeTo.height(), resizeTo.height())
                            : QSizeF(resizeTo.width(), resizeTo.width() / aspect);
        if (fitted.width() <= 0 || fitted.height() <= 0)
            return bitmap;
        // A sliver thinner than a pixel still keeps one.
        const QSize pixels(std::max(1, qRound(fitted.width())), std::max(1, qRound(fitted.height())));
        // The proportions are already worked out above; keeping them again could undo the
        // one-pixel minimum.
        result = result.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    if (returnedImageShouldBePadded) {
        const int side = std::max(result.width(), result.height());
        if (side >= 1) {
            QImage square(side, side, QImage::Format_ARGB32);
            square.fill(Qt::transparent);
            QPainter painter(&square);
            // Centred: 64 by 32 lands at y 16 in a square of 64. An odd spare pixel goes to the
            // right or bottom.
            painter.drawImage((side - result.width()) / 2, (side - result.height()) / 2, result);
            // Painting ends before the square is handed on, since the assignment shares its
            // pixels.
            painter.end();
            result = square;
        }
    }
    return result;
}

} // namespace ZEBHostCategory
