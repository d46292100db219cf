#pragma once

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

class QScrollBar;

// The application's Fusion look for the lists' scroll bars, with the groove
// drawn once per size and look instead of at every scroll step.
// Fusion fills the whole groove with a gradient and draws its edge line each
// time the bar paints. The raster engine splits fills and blits that cover
// many rows across Qt's thread pool, and the frame waits for those threads:
// on a busy machine each wait lets another process run first, several times
// per step. The groove does not depend on where the handle is, so it is kept
// as a pixmap and copied in bands of a few rows, which stay on the painting
// thread; the style draws the handle and the arrows over it as it always does.
class ZEBListScrollBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Rows per copy: fewer than the raster engine hands to its threads.
    static constexpr int kBandRows = 64;

    // Gives the bar this style when the application draws with Fusion (the
    // look whose groove ignores the handle); other styles draw it themselves.
    static void install(QScrollBar *bar);
    static ZEBListScrollBarStyle *shared();

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

    // Grooves drawn so far (tests).
    int groovesDrawn() const { return m_groovesDrawn; }

private:
    explicit ZEBListScrollBarStyle(QStyle *fusion);

    mutable QHash<QString, QPixmap> m_grooves;
    mutable int m_groovesDrawn = 0;
};
