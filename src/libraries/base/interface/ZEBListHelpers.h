#pragma once

#include <QList>

namespace Array {

// The first `maxCount` elements (all of them when there are fewer); a negative
// count gives the empty list.
template<class T>
QList<T> withMaxCount(const QList<T> &list, qsizetype maxCount)
{
    if (maxCount <= 0)
        return {};
    return list.size() <= maxCount ? list : list.first(maxCount);
}

} // namespace Array
