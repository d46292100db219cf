#pragma once

#include "libraries/base/interface/ZEBBaseCustomMenuItemView.h"

#include <QFont>
#include <QPixmap>

#include <optional>

class QLabel;

namespace ZEBLibrary_Base {

// What differs between the library's menu entries and the application's own.
struct ZEBSubtitledMenuItemStyle {
    // Image side; absent: 28 when the title font has the small system size, else 32.
    std::optional<int> imageSide;
    qreal titlePointSize = 13;
    qreal subtitlePointSize = 10;
    qreal cornerRadius = 8;
    // Trim blanks at both ends and turn line breaks and tabs into spaces.
    bool cleanTexts = true;
    // An empty title or subtitle is a programming error.
    bool requireTexts = false;
};

// A menu entry's view with an image, a title and a smaller grey subtitle: the
// image S×S at 14 px from the leading edge and 4 px from top and bottom, the
// title on the image's top edge and the subtitle on its bottom edge, both cut
// with an ellipsis 14 px before the trailing edge. The entry is S + 8 px high.
class ZEBSubtitledMenuItemView : public ZEBBaseCustomMenuItemView
{
    Q_OBJECT
public:
    using Style = ZEBSubtitledMenuItemStyle;


    ZEBSubtitledMenuItemView(const QString &title, const QString &subtitle, const std::optional<QPixmap> &image,
                             const std::optional<QFont> &titleFont, const std::optional<QFont> &subtitleFont,
                             const Style &style = Style(), QWidget *parent = nullptr);
    ZEBSubtitledMenuItemView(const QString &title, const QString &subtitle, const std::optional<QPixmap> &image,
                             const std::optional<QFont> &titleFont, const std::optional<QFont> &subtitleFont,
                             QWidget *parent)
        : ZEBSubtitledMenuItemView(title, subtitle, image, titleFont, subtitleFont, Style(), parent)
    {
    }

    QLabel *titleField() const { return m_titleField; }
    QLabel *subtitleField() const { return m_subtitleField; }
    QLabel *imageView() const { return m_imageView; }
    int imageSide() const { return m_imageSide; }
    // The full (cleaned) texts; the fields show them elided to fit.
    const QString &title() const { return m_title; }
    const QString &subtitle() const { return m_subtitle; }

    static QString cleanedText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mouseEntered() override;
    void mouseExited() override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOutFields();
    void setTextRoles(QPalette::ColorRole title, QPalette::ColorRole subtitle);

    QString m_title;
    QString m_subtitle;
    bool m_hasImage;
    int m_imageSide;
    QLabel *m_imageView;
    QLabel *m_titleField;
    QLabel *m_subtitleField;
};

} // namespace ZEBLibrary_Base
