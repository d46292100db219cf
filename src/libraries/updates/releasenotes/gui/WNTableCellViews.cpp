/*
 * Builds the rows of the release-notes table and carries out what their buttons do. A row is first
 * brought to a blank state with prepareForReuse() and then filled, through its label accessors or
 * its setup(). A change row keeps its own copy of the entry it shows, and a click on its button
 * leads to showLink(), which sorts the link into an action inside the app, a popover or a
 * hand-over to the system. The row tracks its popover, closes it before opening another or when
 * the row itself is destroyed, and stops a playing video as the popover closes.
 */
#include "libraries/updates/releasenotes/gui/WNTableCellViews.h"

#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBShownText.h"
#include "libraries/base/interface/ZEBLayoutConstraint.h"
#include "libraries/updates/releasenotes/gui/WNApplicationURLHandling.h"
#include "libraries/updates/releasenotes/gui/WNLinks.h"
#include "libraries/updates/releasenotes/gui/WNPopover.h"
#include "libraries/updates/releasenotes/gui/WNPopupContentViewControllers.h"
#include "libraries/updates/releasenotes/gui/WNResources.h"
#include "libraries/base/interface/ZEBSymbols.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QLabel *plainLabel(QWidget *parent, bool wrap = true)
{
    auto *label = new QLabel(parent);
    // Server texts are shown as they are: no markup, no links.
    label->setTextFormat(Qt::PlainText);
    // Callers pass false for wrap where the text has to stay on one line, as for group titles and
    // build numbers.
    label->setWordWrap(wrap);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFont systemFont(double points, QFont::Weight weight)
{
    // Family and style follow the platform's general font; only size and weight are fixed here.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// The platform's named colours, as the release notes use them.
const QColor kSystemYellow(255, 204, 0);
const QColor kSystemGreen(52, 199, 89);
const QColor kSystemBrown(162, 132, 94);
const QColor kSystemTeal(48, 176, 199);

QColor secondaryLabelColor(const QWidget *w)
{
    // Read from the widget's palette at the time of the call. A later palette change reaches a row
    // only when its colours are set again.
    return w->palette().color(QPalette::PlaceholderText);
}

QColor quaternaryLabelColor(const QWidget *w)
{
    return withAlpha(w->palette().color(QPalette::WindowText), 0.1);
}

// The symbol in one colour, keeping its shape (its alpha).
QPixmap tinted(const QPixmap &pixmap, const QColor &color)
{
    // A null pixmap has no surface to paint on, so it goes back unchanged.
    if (pixmap.isNull())
        return pixmap;
    QPixmap out = pixmap;
    QPainter painter(&out);
    // SourceIn keeps the fill only where the pixmap already has alpha: opaque pixels take the full
    // colour, half-transparent edges take half of it, and empty areas stay empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), color);
    return out;
}

void setTextColor(QLabel *label, const QColor &color)
{
    // Changes a copy of the palette and sets it back, so the label's other colour roles keep their
    // values. WindowText is the role a QLabel draws its text with.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

} // namespace

// ---------------------------------------------------------------- header

WNHeaderTableCellView::WNHeaderTableCellView(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("header"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    m_header = plainLabel(this);
    m_header->setFont(systemFont(17, QFont::Bold));
    m_subheader = plainLabel(this);
    layout->addWidget(m_header);
    layout->addWidget(m_subheader);
    // The header's yellow frame.
    setStyleSheet(QStringLiteral("WNHeaderTableCellView { border: 1.5px solid rgba(255, 204, 0, 85); border-radius: 12px; }"));
}

void WNHeaderTableCellView::prepareForReuse()
{
    m_header->setText(QString());
    m_subheader->setText(QString());
}

// ---------------------------------------------------------------- footer

WNFooterTableCellView::WNFooterTableCellView(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("footer"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    m_footer = plainLabel(this);
    m_linkButton = new QToolButton(this);
    m_linkButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_linkButton->setToolTip(WNResources.text(QStringLiteral("WhatsNew_FooterLink")));
    connect(m_linkButton, &QToolButton::clicked, this, &WNFooterTableCellView::openLink);
    layout->addWidget(m_footer, 1);
    layout->addWidget(m_linkButton);
    // Starts with no link, so the button is hidden until a row is given one. This needs
    // m_linkButton to exist already.
    setFooterLink(std::nullopt);
}

void WNFooterTableCellView::prepareForReuse()
{
    m_footer->setText(QString());
    setFooterLink(std::nullopt);
    // The symbol is applied here and not in the constructor, so a new cell also needs this call
    // before it is shown.
    ZEBSymbols::apply(m_linkButton, QStringLiteral("link"));
}

void WNFooterTableCellView::setFooterLink(std::optional<QUrl> link)
{
    m_footerLink = std::move(link);
    // A link that the system is not to open is still stored and returned by footerLink(), but its
    // button is disabled and hidden just as if there were no link.
    m_linkButton->setEnabled(m_footerLink.has_value() && WNLinks::opensWithSystem(*m_footerLink));
    m_linkButton->setHidden(!m_linkButton->isEnabled());
}

void WNFooterTableCellView::openLink()
{
    if (m_footerLink)
        WNLinks::openWithSystem(*m_footerLink);
}

// ---------------------------------------------------------------- group

WNGroupTableCellView::WNGroupTableCellView(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("groupHeader"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 12, 8, 4);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(20, 20);
    m_title = plainLabel(this, false);
    layout->addWidget(m_icon);
    layout->addWidget(m_title, 1);
}

// Resets colours and font only; the icon and the title text are left for setup() to replace.
void WNGroupTableCellView::prepareForReuse()
{
    setTextColor(m_title, secondaryLabelColor(this));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(16);
    font.setBold(true);
    m_title->setFont(font);
    m_tint = secondaryLabelColor(this);
}

void WNGroupTableCellView::setup(const QString &group)
{
    struct Group {
        const char *name, *symbol, *titleKey;
        QColor tint;
    };
    static const Group groups[] = {
        {"Feature", "sparkles", "WhatsNew_GroupTitle_Feature", kSystemYellow},
        {"Improvement", "wrench.and.screwdriver.fill", "WhatsNew_GroupTitle_Improvement", kSystemGreen},
        {"Bugfix", "bandage.fill", "WhatsNew_GroupTitle_Bugfix", kSystemBrown},
    };
    // The comparison is exact and case-sensitive, so "feature" would match no entry and leave the
    // row as it was.
    for (const Group &g : groups) {
        if (group != QLatin1String(g.name))
            continue;
        ZEBSymbols::apply(m_icon, QString::fromLatin1(g.symbol), 18);
        m_tint = g.tint;
        // Has to follow apply(), since it reads back the pixmap that the label was just given and
        // paints over it in the group's colour.
        m_icon->setPixmap(tinted(m_icon->pixmap(), m_tint));
        m_title->setText(WNResources.text(QString::fromLatin1(g.titleKey)));
        return;
    }
}

// ---------------------------------------------------------------- change line

WNChangeLineTableCellView::WNChangeLineTableCellView(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("change"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    m_vertLine = new QFrame(this);
    m_vertLine->setFixedWidth(3);
    m_emphasisIcon = new QLabel(this);
    m_emphasisIcon->setFixedSize(18, 18);
    auto *texts = new QVBoxLayout;
    m_change = plainLabel(this);
    m_thanks = plainLabel(this);
    m_build = plainLabel(this, false);
    setTextColor(m_build, secondaryLabelColor(this));
    texts->addWidget(m_change);
    texts->addWidget(m_thanks);
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("moreButton"));
    m_more->setAutoRaise(true);
    connect(m_more, &QToolButton::clicked, this, &WNChangeLineTableCellView::showLink);
    layout->addWidget(m_vertLine);
    layout->addWidget(m_emphasisIcon, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    layout->addWidget(m_build, 0, Qt::AlignTop);
    layout->addWidget(m_more, 0, Qt::AlignTop);
    // Runs last because it touches the button, the icon, the line and the labels created above.
    prepareForReuse();
}

WNChangeLineTableCellView::~WNChangeLineTableCellView()
{
    // Keeps a popover from staying open after its row is gone, for example when the table is
    // reloaded. The QPointer is null if the popover was deleted earlier.
    if (m_popover)
        m_popover->close();
}

WNPopover *WNChangeLineTableCellView::popover() const
{
    return m_popover;
}

// Takes back whatever setup() may have switched on. The change and build texts are not cleared, as
// setup() overwrites both for every entry.
void WNChangeLineTableCellView::prepareForReuse()
{
    m_repChange.reset();
    m_change->setFont(systemFont(13, QFont::Normal));
    m_thanks->setText(QString());
    m_thanks->hide();
    m_more->setEnabled(false);
    m_more->hide();
    ZEBSymbols::apply(m_more, QString());
    ZEBSymbols::apply(m_emphasisIcon, QString());
    m_lineColor = quaternaryLabelColor(this);
    m_vertLine->setStyleSheet(QStringLiteral("background: %1;").arg(m_lineColor.name(QColor::HexArgb)));
}

// Only adds to the blank state: for an entry without emphasis it sets neither font nor line
// colour, so a row that showed an emphasized entry before would keep that look if
// prepareForReuse() were not called first.
void WNChangeLineTableCellView::setup(const UpdateInfo::ChangeEntry &entry, bool isBeforeUpdate)
{
    m_repChange = entry;
    if (entry.isEmphasized) {
        m_change->setFont(systemFont(13, QFont::DemiBold));
        ZEBSymbols::apply(m_emphasisIcon, entry.emphasizeSymbol.value_or(QString()));
        m_lineColor = withAlpha(kSystemTeal, 0.333);
        // The style sheet takes the colour as #AARRGGBB. Teal (48, 176, 199) at alpha 0.333
        // becomes #5530b0c7, where 55 is 85 out of 255.
        m_vertLine->setStyleSheet(QStringLiteral("background: %1;").arg(m_lineColor.name(QColor::HexArgb)));
    }
    // In-app links count as followable without asking the system; every other class has to pass
    // opensWithSystem(). Anything else leaves the button hidden.
    const bool followable = entry.link
        && (WNLinks::classify(*entry.link) == WNLinkClass::inApp || WNLinks::opensWithSystem(*entry.link));
    if (followable) {
        const WNLinkClass linkClass = WNLinks::classify(*entry.link);
        // Before the update is installed, the button of an in-app link stays disabled and hidden,
        // as prepareForReuse() left it. The symbol and tooltip below are set all the same.
        if (!(isBeforeUpdate && linkClass == WNLinkClass::inApp)) {
            m_more->setEnabled(true);
            m_more->show();
            m_more->setToolTip(QString());
        }
        // The symbol is narrowed step by step and the last call wins. An image link goes from
        // "magnifyingglass" to "link" to the symbol of its own class, while a plain web page stops
        // at "link".
        ZEBSymbols::apply(m_more, QStringLiteral("magnifyingglass"));
        if (linkClass == WNLinkClass::inApp) {
            ZEBSymbols::apply(m_more, QStringLiteral("scope"));
            m_more->setToolTip(WNResources.textWith(WNLinks::tooltipKey(linkClass), {NSApplication::appName()}));
        } else {
            ZEBSymbols::apply(m_more, QStringLiteral("link"));
            m_more->setToolTip(WNResources.text(WNLinks::tooltipKey(WNLinkClass::webPage)));
            if (linkClass == WNLinkClass::video || linkClass == WNLinkClass::image) {
                ZEBSymbols::apply(m_more, WNLinks::symbolName(linkClass));
                m_more->setToolTip(WNResources.text(WNLinks::tooltipKey(linkClass)));
            }
        }
    }
    const QString thanks = entry.localizedSpecialThanks().value_or(QString());
    if (!thanks.isEmpty()) {
        m_thanks->setText(ZEBShownText::text(thanks));
        m_thanks->show();
    }
    m_change->setText(ZEBShownText::text(entry.localizedText().value_or(QString())));
    m_build->setText(QStringLiteral("(build ") + ZEBShownText::name(entry.build) + u')');
}

void WNChangeLineTableCellView::showLink()
{
    if (!m_repChange || !m_repChange->link)
        return;
    // Copied by value, so the link stays valid even if handling it resets m_repChange.
    const QUrl link = *m_repChange->link;
    const WNLinkClass linkClass = WNLinks::classify(link);
    if (linkClass == WNLinkClass::inApp) {
        // One particular in-app link is handled here and shakes the window's content; it is not
        // passed on to the host's URL handler.
        if (link.toString(QUrl::FullyEncoded) == WNLinks::shakeLinkText()) {
            // The window's content view: its first child (a top-level window
            // itself has no parent to hold the shake's overlay).
            if (QWidget *top = window()) {
                if (auto *content = top->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                    NSView::animateShake(content, 0.125, 3);
            }
            return;
        }
        // Without a host that adopts the handler, an in-app link does nothing. The return below
        // keeps it from reaching the system in either case.
        if (auto *handler = ZEBLibrary::hostAdopting<WNApplicationURLHandling>())
            handler->openURLs({link});
        return;
    }
    const QString scheme = link.scheme().toLower();
    // Only web links open in a popover. Image and video links get their own viewer, and every
    // other class falls back to the browser view.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        QWidget *content = nullptr;
        if (linkClass == WNLinkClass::video)
            content = WNPopupVideoContentViewController::newController(link);
        else if (linkClass == WNLinkClass::image)
            content = WNPopupImageContentViewController::newController(link);
        else
            content = WNPopupBrowserContentViewController::newController(link);
        // The old popover is closed while m_popover still points to it; once the pointer is
        // overwritten, the row could no longer reach it.
        if (m_popover)
            m_popover->close();
        auto *popover = new WNPopover(content, this);
        // Connected before the popover is shown, so that no close can be missed.
        connect(popover, &WNPopover::willClose, this, &WNChangeLineTableCellView::popoverWillClose);
        m_popover = popover;
        popover->showRelativeTo(m_more);
        return;
    }
    WNLinks::openWithSystem(link);
}

void WNChangeLineTableCellView::popoverWillClose(WNPopover *popover)
{
    // Works on the popover passed in, not on m_popover, which may be another one by then. The cast
    // gives null for image and browser contents, which need no stopping here.
    if (auto *video = qobject_cast<WNPopupVideoContentViewController *>(popover->contentViewController()))
        video->pauseAndDetach();
}
