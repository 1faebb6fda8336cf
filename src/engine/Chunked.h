#pragma once

#include <QList>

namespace varnel {

// The consecutive slices [0, size), [size, 2 × size), … of `list`, the last one shorter when
// the length is not a multiple of `size`; none for an empty list. `size` must be at least 1.
template <typename T>
QList<QList<T>> chunked(const QList<T> &list, qsizetype size)
{
    Q_ASSERT(size >= 1);
    QList<QList<T>> chunks;
    chunks.reserve((list.size() + size - 1) / size);
    for (qsizetype start = 0; start < list.size(); start += size)
        chunks.append(list.mid(start, size));
    return chunks;
}

} // namespace varnel
