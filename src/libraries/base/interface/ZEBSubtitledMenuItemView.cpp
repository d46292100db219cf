/*
 * Builds and lays out a menu entry from an optional image and two lines of text. The constructor
 * cleans and stores the full texts, fixes the image side and creates the labels, and only then
 * sizes the entry, because the size hints read all of these. Each resize runs layOutFields, which
 * cuts the stored texts to the new width and leaves the originals intact. Hovering changes only
 * the colours of the two text labels, through setTextRoles.
 */
#include "libraries/base/interface/ZEBSubtitledMenuItemView.h"

#include "libraries/base/interface/ZEBSystemFonts.h"

#include <QLabel>

namespace ZEBLibrary_Base {

namespace {

constexpr int sideInset = 14;
constexpr int verticalInset = 4;
constexpr int imageGap = 4;

QLabel *makeField(QWidget *parent, const QFont &font)
{
    auto *field = new QLabel(parent);
    field->setFont(font);
    // Texts may come from outside; without this a label would guess the format and could render a
    // title like <b>x</b> as markup.
    field->setTextFormat(Qt::PlainText);
    field->setTextInteractionFlags(Qt::NoTextInteraction);
    field->setAttribute(Qt::WA_TransparentForMouseEvents);
    field->setAutoFillBackground(false);
    return field;
}

} // namespace

ZEBSubtitledMenuItemView::ZEBSubtitledMenuItemView(const QString &title, const QString &subtitle,
                                                   const std::optional<QPixmap> &image,
                                                   const std::optional<QFont> &titleFont,
                                                   const std::optional<QFont> &subtitleFont, const Style &style,
                                                   QWidget *parent)
    : ZEBBaseCustomMenuItemView(parent)
    , m_title(style.cleanTexts ? cleanedText(title) : title)
    , m_subtitle(style.cleanTexts ? cleanedText(subtitle) : subtitle)
    , m_hasImage(image.has_value() && !image->isNull())
{
    // The texts often come from outside (a file name, a host); a caller that
    // let an empty one through gets a thinner entry, never a stopped program.
    if (style.requireTexts && (m_title.isEmpty() || m_subtitle.isEmpty()))
        qWarning("ZEBSubtitledMenuItemView: an entry without a title or a subtitle");
    setCornerRadius(style.cornerRadius);

    if (style.imageSide)
        m_imageSide = *style.imageSide;
    else
        m_imageSide = titleFont && qFuzzyCompare(titleFont->pointSizeF(), NSFont::smallSystemFontSize()) ? 28 : 32;

    m_imageView = new QLabel(this);
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_hasImage) {
        // Scales in device pixels to stay sharp: a side of 32 at ratio 2 allows 64 × 64, so a 200
        // × 100 image becomes 64 × 32. Setting the ratio afterwards makes it show as 32 × 16.
        QPixmap scaled = image->scaled(QSize(m_imageSide, m_imageSide) * image->devicePixelRatio(),
                                       Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(image->devicePixelRatio());
        m_imageView->setPixmap(scaled);
    }

    m_titleField = makeField(this, titleFont.value_or(NSFont::menuFont(style.titlePointSize)));
    m_subtitleField = makeField(this, subtitleFont.value_or(NSFont::menuFont(style.subtitlePointSize)));
    setTextRoles(QPalette::Text, QPalette::PlaceholderText);
    resize(sizeHint());
    // Qt holds back the resize event of a widget that isn't shown yet, so the fields are placed
    // here directly.
    layOutFields();
}

QString ZEBSubtitledMenuItemView::cleanedText(const QString &text)
{
    // Trimming comes first, so breaks at the ends vanish instead of turning into spaces. Inner
    // ones are replaced one for one: a carriage return plus line feed leaves two spaces.
    QString cleaned = text.trimmed();
    for (QChar &c : cleaned) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85) || c == u'\t')
            c = u' ';
    }
    return cleaned;
}

QSize ZEBSubtitledMenuItemView::sizeHint() const
{
    const int imageWidth = m_hasImage ? m_imageSide + imageGap : 0;
    // Measures the stored texts, not the labels' texts, which may already be cut; otherwise a
    // narrowed entry would keep asking for too little width.
    const int textWidth = std::max(QFontMetrics(m_titleField->font()).horizontalAdvance(m_title),
                                   QFontMetrics(m_subtitleField->font()).horizontalAdvance(m_subtitle));
    // With an image side of 32 and a widest text of 100 this gives 14 + 36 + 100 + 14 = 164 by 40.
    // Without an image the height stays 40.
    return QSize(sideInset + imageWidth + textWidth + sideInset, m_imageSide + 2 * verticalInset);
}

QSize ZEBSubtitledMenuItemView::minimumSizeHint() const
{
    return QSize(2 * sideInset + (m_hasImage ? m_imageSide + imageGap : 0), m_imageSide + 2 * verticalInset);
}

void ZEBSubtitledMenuItemView::resizeEvent(QResizeEvent *event)
{
    ZEBBaseCustomMenuItemView::resizeEvent(event);
    layOutFields();
}

void ZEBSubtitledMenuItemView::layOutFields()
{
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    auto place = [&](QWidget *w, int x, int y, int width, int height) {
        // Mirrors x for right-to-left layouts: in an entry 164 wide, the image at 14 with width 32
        // moves to 164 − 14 − 32 = 118.
        w->setGeometry(rightToLeft ? this->width() - x - width : x, y, std::max(0, width), height);
    };
    const int imageWidth = m_hasImage ? m_imageSide : 0;
    place(m_imageView, sideInset, verticalInset, imageWidth, m_imageSide);
    const int textX = sideInset + imageWidth + (m_hasImage ? imageGap : 0);
    const int textWidth = width() - sideInset - textX;

    const QFontMetrics titleMetrics(m_titleField->font());
    place(m_titleField, textX, verticalInset, textWidth, titleMetrics.height());
    m_titleField->setText(titleMetrics.elidedText(m_title, Qt::ElideRight, std::max(0, textWidth)));

    const QFontMetrics subtitleMetrics(m_subtitleField->font());
    const int subtitleHeight = subtitleMetrics.height();
    // Lines the subtitle's bottom up with the image's: with a side of 32 and a text height of 13,
    // y is 4 + 32 − 13 = 23.
    place(m_subtitleField, textX, verticalInset + m_imageSide - subtitleHeight, textWidth, subtitleHeight);
    m_subtitleField->setText(subtitleMetrics.elidedText(m_subtitle, Qt::ElideRight, std::max(0, textWidth)));
}

void ZEBSubtitledMenuItemView::setTextRoles(QPalette::ColorRole title, QPalette::ColorRole subtitle)
{
    QPalette titlePalette = m_titleField->palette();
    // A QLabel paints its text with WindowText, so the wanted role's brush is copied there.
    // Setting it without naming a group covers all groups, so the text keeps its active colour in
    // an inactive window.
    titlePalette.setBrush(QPalette::WindowText, palette().brush(QPalette::Active, title));
    m_titleField->setPalette(titlePalette);
    QPalette subtitlePalette = m_subtitleField->palette();
    subtitlePalette.setBrush(QPalette::WindowText, palette().brush(QPalette::Active, subtitle));
    m_subtitleField->setPalette(subtitlePalette);
}

void ZEBSubtitledMenuItemView::mouseEntered()
{
    ZEBBaseCustomMenuItemView::mouseEntered();
    // Both lines take the same role, so the subtitle loses its dimmer colour while the entry is
    // highlighted.
    setTextRoles(QPalette::HighlightedText, QPalette::HighlightedText);
}

void ZEBSubtitledMenuItemView::mouseExited()
{
    ZEBBaseCustomMenuItemView::mouseExited();
    setTextRoles(QPalette::Text, QPalette::PlaceholderText);
}

void ZEBSubtitledMenuItemView::hideEvent(QHideEvent *event)
{
    ZEBBaseCustomMenuItemView::hideEvent(event);
    // The menu closed: the next time it opens the entry starts unhighlighted.
    ZEBBaseCustomMenuItemView::mouseExited();
}

} // namespace ZEBLibrary_Base
