/*
 * Gives the GUI its file icons, loading sheets, alerts, tinted images and clipboard link. An icon
 * request turns a file type into a MIME type, asks the icon theme for it and trims the result,
 * falling back to the generic type and then to a drawn page; results are kept by type and size.
 * One mutex guards that cache across threads, and install() has the utility queue drained before
 * the application quits.
 */
#include "model/gui/ZEBCorvaneCommonsWidgets.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/rules/ZEBHostDeviceIcons.h"
#include "model/rules/ZEBTypeIdentifiers.h"
#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMutex>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// The placeholder type that stands for "some document".
const QString kGenericType = QStringLiteral("zebwrzl");
constexpr double kMinimumSide = 0.001;

// Not recursive: iconForFileType holds it while drawing and has to release it before calling
// itself.
QMutex g_iconLock;

// Tries the type as a MIME name, then as a type identifier, then as a file extension: "pdf" fits
// neither of the first two and is matched through the made-up file name "x.pdf", with no file
// opened.
QMimeType mimeTypeForType(const QString &type)
{
    const QMimeDatabase database;
    if (type == kGenericType)
        return database.mimeTypeForName(QStringLiteral("application/octet-stream"));
    QMimeType mime = database.mimeTypeForName(type);
    if (mime.isValid())
        return mime;
    // A type identifier the rules use ("public.image"...).
    for (const QMimeType &candidate : database.allMimeTypes()) {
        if (ZEBTypeIdentifiers::identifierForMimeType(candidate.name()) == type)
            return candidate;
    }
    return database.mimeTypeForFile(QStringLiteral("x.") + type, QMimeDatabase::MatchExtension);
}

// Drawn when the icon theme has nothing, so that a row never stays without icon.
QImage drawnDocumentIcon(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 32 x 32 the page is 20.48 wide and 28.16 high with an outline of 1; at 64 x 64 the
    // outline is 2.
    const QRectF page(size.width() * 0.18, size.height() * 0.06, size.width() * 0.64, size.height() * 0.88);
    painter.setPen(QPen(QColor(120, 120, 120), std::max(1.0, size.width() / 32.0)));
    painter.setBrush(QColor(250, 250, 250));
    painter.drawRect(page);
    return image;
}

QImage themeIcon(const QMimeType &mime, const QSize &size)
{
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        return QImage();
    return icon.pixmap(size).toImage();
}

bool usable(const QImage &image)
{
    return !image.isNull() && image.width() >= kMinimumSide && image.height() >= kMinimumSide;
}

} // namespace

void ZEBCorvaneCommonsWidgets::install()
{
    ZEBCorvaneCommons::setAlertSoundHandler([] { QApplication::beep(); });
    // File icons are drawn on the utility queue; one still drawing while the
    // application object tears down its fonts and paint engines crashes on quit.
    static bool drainsOnQuit = false;
    // Connects once however often install() runs. The flag flips even without an application
    // object, so the first call has to come after that object is created.
    if (!std::exchange(drainsOnQuit, true) && QCoreApplication::instance())
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { ZEBCorvaneCommons::utilitySerialQueue().waitForIdle(); });
}

QUrl ZEBCorvaneCommonsWidgets::URLOnDefaultPasteboard()
{
    return ZEBCorvaneCommons::URLOnPasteboard(QGuiApplication::clipboard()->mimeData());
}

namespace {

QString iconKey(const QString &effectiveType, const QSize &targetSize)
{
    // The numbers are filled in before the type is joined on, so a percent sign in the type is
    // left alone; "pdf" at 16 x 16 gives "pdf{16, 16}".
    return effectiveType + QStringLiteral("{%1, %2}").arg(targetSize.width()).arg(targetSize.height());
}

// Guarded by g_iconLock.
QHash<QString, QImage> &iconCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

} // namespace

// Only looks and never draws: a null image means not cached. It may wait while iconForFileType
// draws under the same lock.
QImage ZEBCorvaneCommonsWidgets::cachedIconForFileType(const QString &type, const QSize &targetSize)
{
    const QString key = iconKey(type.isEmpty() ? kGenericType : type, targetSize);
    QMutexLocker lock(&g_iconLock);
    return iconCache().value(key);
}

QImage ZEBCorvaneCommonsWidgets::iconForFileType(const QString &type, const QSize &targetSize)
{
    const QString effectiveType = type.isEmpty() ? kGenericType : type;
    const QString key = iconKey(effectiveType, targetSize);
    QMutexLocker lock(&g_iconLock);
    QHash<QString, QImage> &cache = iconCache();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();

    QImage result;
    // Asks for twice the size, 32 x 32 for a 16 x 16 icon, to have pixels to spare when the edges
    // are trimmed.
    const QImage source = themeIcon(mimeTypeForType(effectiveType), targetSize * 2);
    if (usable(source))
        result = ZEBHostCategory::imageWithAlphaEdgesTrimmedFromImage(source, QSizeF(targetSize), false, false);
    if (!usable(result)) {
        if (effectiveType != kGenericType) {
            // A type the theme has no icon for is remembered too: looking it up
            // walks the whole MIME database, and rows ask on every scroll step.
            lock.unlock();
            // The inner call takes the lock itself and goes no deeper, because the generic type
            // skips this branch. Another thread may add the same key meanwhile; the insert then
            // just replaces it.
            result = iconForFileType(QString(), targetSize);
            lock.relock();
            cache.insert(key, result);
            return result;
        }
        // Even the generic icon is missing: draw one instead of asking again and again.
        result = drawnDocumentIcon(targetSize.isValid() && !targetSize.isEmpty() ? targetSize : QSize(32, 32));
    }
    cache.insert(key, result);
    return result;
}

// Builds the sheet without showing it. An empty subtitle hides its label, a null one does not.
// Without a parent, the caller has to delete the sheet.
QDialog *ZEBCorvaneCommonsWidgets::loadingSheetWindowWithTitle(const QString &title, const QString &subtitle, QWidget *parent)
{
    auto *sheet = new QDialog(parent, Qt::Sheet);
    sheet->setObjectName(QStringLiteral("ZEBDeleteiCloudDataSheet"));
    sheet->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(sheet);
    auto *titleLabel = new QLabel(sheet);
    titleLabel->setObjectName(QStringLiteral("tag1"));
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    auto *subtitleLabel = new QLabel(sheet);
    subtitleLabel->setObjectName(QStringLiteral("tag2"));
    subtitleLabel->setWordWrap(true);
    auto *busy = new QProgressBar(sheet);
    busy->setRange(0, 0); // indeterminate: animates while shown
    busy->setTextVisible(false);
    layout->addWidget(titleLabel);
    layout->addWidget(subtitleLabel);
    layout->addWidget(busy);

    if (!title.isNull())
        titleLabel->setText(title);
    if (!subtitle.isNull()) {
        subtitleLabel->setText(subtitle);
        subtitleLabel->setVisible(!subtitle.isEmpty());
    }
    return sheet;
}

// Returns at once; `done` later gets the clicked button, or null if there was none. The alert is
// deleted afterwards, so it must come from new, and its button must not be kept beyond `done`.
void ZEBCorvaneCommonsWidgets::presentAlert(QMessageBox *alert, std::function<void(QAbstractButton *)> done)
{
    alert->setWindowModality(alert->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    // The texts name things from outside (a computer, a link, the store's
    // message): what they hold is shown, never read as markup. The message
    // box's own format reaches only its first text.
    alert->setTextFormat(Qt::PlainText);
    // Reaches only labels that exist by now, so the caller sets every text before this call.
    for (QLabel *label : alert->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, done = std::move(done)] {
        QAbstractButton *clicked = alert->clickedButton();
        alert->deleteLater();
        if (done)
            done(clicked);
    });
    alert->open();
}

QImage ZEBCorvaneCommonsWidgets::tintedTemplateImage(const QImage &image, const QColor &color, const QString &name)
{
    if (image.isNull() || !color.isValid())
        return QImage();
    const QColor rgb = color.toRgb();
    // The key leaves out the pixels: images with the same name and color share the first one's
    // result, so each image needs its own name. The cache has no lock, so callers have to stay on
    // one thread.
    const QString key = QStringLiteral("%1%2%3%4%5")
                            .arg(name)
                            .arg(rgb.redF(), 0, 'f', 6)
                            .arg(rgb.blueF(), 0, 'f', 6)
                            .arg(rgb.greenF(), 0, 'f', 6)
                            .arg(rgb.alphaF(), 0, 'f', 6);
    static QHash<QString, QImage> cache;
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    // Keeps the image's own alpha: under opaque red, a pixel at alpha 128 turns red and stays at
    // 128, and a clear one stays clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(tinted.rect(), rgb);
    painter.end();
    cache.insert(key, tinted);
    return tinted;
}
