/*
 * Shows one Shortcut as a row: picture, name and whether it takes input. prepareForReuse brings
 * the labels back to a neutral state, and setupWithShortcut then fills in what the Shortcut has
 * loaded so far. A picture that still has to be decoded takes a detour over a background queue and
 * returns to the main thread, where m_shownName decides whether it still belongs to this row.
 */
#include "app/rules/ZEBShortcutsCell.h"

#include "app/rules/ZEBRuleIcons.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>

namespace {

constexpr int kIconSize = 28;

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

QPixmap paperclip()
{
    const QIcon icon = QIcon::fromTheme(QStringLiteral("mail-attachment"));
    return icon.isNull() ? QPixmap() : icon.pixmap(14, 14);
}

} // namespace

ZEBShortcutsCell::ZEBShortcutsCell(QWidget *parent) : QWidget(parent)
{
    m_imageView = new QLabel(this);
    m_imageView->setFixedSize(kIconSize, kIconSize);
    m_textField = new QLabel(this);
    m_subtitleField = new QLabel(this);
    QFont small = m_subtitleField->font();
    // The subtitle follows the label's own font: 10 points become 8.5.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_subtitleField->setFont(small);
    m_paperclipIV = new QLabel(this);
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(m_imageView, 0, 0, 2, 1);
    layout->addWidget(m_textField, 0, 1);
    layout->addWidget(m_subtitleField, 1, 1);
    layout->addWidget(m_paperclipIV, 0, 2, 2, 1);
    layout->setColumnStretch(1, 1);
    prepareForReuse();
}

// Has to run before the cell takes another Shortcut: setupWithShortcut shows the paperclip but
// never hides it, and it leaves the old picture in place when the new Shortcut has none ready.
void ZEBShortcutsCell::prepareForReuse()
{
    // The pixmap is kept between uses. A theme without this icon leaves it null, and the theme is
    // then asked again at the next reuse.
    if (m_paperclipIV->pixmap().isNull())
        m_paperclipIV->setPixmap(paperclip());
    m_paperclipIV->hide();
    m_paperclipIV->setToolTip(QString());
    m_imageView->setPixmap(ZEBRuleIcons::placeholderIcon().pixmap(kIconSize, kIconSize));
    m_showsIcon = false;
    m_subtitleField->clear();
    m_textField->clear();
    m_shownName.clear();
}

void ZEBShortcutsCell::setupWithShortcut(const ZEBShortcutObjectPtr &shortcut)
{
    if (!shortcut)
        return;
    const QString name = shortcut->name();
    // The name stays the Shortcut's key; it shows as any name from outside reads.
    m_textField->setText(ZEBShownText::name(name));
    // The name as the Shortcut gives it is kept, not the shown form, because the late picture
    // below is compared by that same raw name.
    m_shownName = name;

    if (shortcut->iconIsLoaded()) {
        const QImage icon = shortcut->icon();
        if (!icon.isNull()) {
            m_imageView->setPixmap(QPixmap::fromImage(icon).scaled(kIconSize, kIconSize, Qt::KeepAspectRatio,
                                                                   Qt::SmoothTransformation));
            m_showsIcon = true;
        }
    } else if (shortcut->hasRequestedIcon() && !shortcut->iconURL().isEmpty()) {
        // The row may be destroyed while the picture is being decoded; the QPointer is null by
        // then and the result is dropped.
        QPointer<ZEBShortcutsCell> self(this);
        // Decoding a picture is too slow for scrolling; it happens off the main thread.
        ZEBCorvaneCommons::utilityConcurrentQueue().async([self, shortcut, name] {
            const QImage icon = shortcut->icon();
            const QImage scaled = icon.isNull() ? icon
                                                : icon.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio,
                                                              Qt::SmoothTransformation);
            // Only a QImage crosses the threads. The QPixmap is made back on the main thread,
            // since pixmaps belong to the GUI thread.
            ZEBDispatch::main([self, scaled, name] {
                // The cell may show another Shortcut by now.
                if (!self || self->m_shownName != name || scaled.isNull())
                    return;
                self->m_imageView->setPixmap(QPixmap::fromImage(scaled));
                self->m_showsIcon = true;
            });
        });
    }

    if (shortcut->hasLoadedInputStatus()) {
        if (shortcut->acceptsInput()) {
            m_paperclipIV->show();
            m_paperclipIV->setToolTip(text("RuleEditorShortcutAcceptsInput"));
            m_subtitleField->setText(text("RuleEditorShortcutAcceptsInput"));
        } else {
            m_subtitleField->setText(text("RuleEditorShortcutDoesNotAcceptInput"));
        }
    } else {
        m_subtitleField->setText(text("RuleEditorShortcutWaitingForInputStatus"));
    }
}
