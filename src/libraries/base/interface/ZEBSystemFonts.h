#pragma once

#include <QFont>

// The kit's system font sizes, in points.
namespace NSFont {
// The size the kit calls small (as the platform's small controls use).
qreal smallSystemFontSize();
qreal systemFontSize();
// The desktop's menu font at the given size.
QFont menuFont(qreal pointSize);
// The desktop's general font at the given size.
QFont systemFont(qreal pointSize);
} // namespace NSFont
