/*
 * Supplies fixed point sizes and the desktop's menu and general fonts; each font is a copy whose
 * size alone is changed, so the application's own fonts stay untouched.
 */
#include "libraries/base/interface/ZEBSystemFonts.h"

#include <QApplication>
#include <QFontDatabase>

namespace NSFont {

qreal smallSystemFontSize()
{
    return 11;
}

qreal systemFontSize()
{
    return 13;
}

QFont menuFont(qreal pointSize)
{
    QFont font = QApplication::font("QMenu");
    font.setPointSizeF(pointSize);
    return font;
}

QFont systemFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace NSFont
