#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUtf8StringView>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The decoded image vectors of the whole library, in the table's row order, in one
// contiguous block of floats, so a whole-library search reads memory instead of every
// BLOB again. Kept by the store on its queue and changed with the table: a replaced vector
// keeps its row's place, a new one goes last, a removed one leaves its place empty until
// the block is closed up. Not thread-safe; the store uses it on its queue only.
class VectorBlock {
public:
    // Adds or replaces the row of `path`; an empty vector removes it, as the readers skip
    // rows with an empty BLOB.
    void put(const QString& path, std::span<const float> vector);
    void remove(const QString& path);
    // Room for `rows` rows of `values` floats in all, so that a block read from the table
    // grows without copying itself.
    void reserve(std::size_t rows, std::size_t values);

    // Reads the whole table again into the block's own memory: beginRefill(), then
    // refillRow() for every row in table order, then endRefill(). The block keeps its
    // allocations, and a row whose place and path are unchanged keeps its path entry, so a
    // table read again after a change elsewhere neither maps fresh memory nor rebuilds the
    // path index. A path given twice keeps its first row.
    void beginRefill();
    // `vector`: `count` little-endian 32-bit floats, at any alignment.
    void refillRow(QUtf8StringView path, const void* vector, std::size_t count);
    void endRefill();

    // The same read split between threads, for rows whose places are known beforehand:
    // beginPlacedRefill() with the number of places and the width every row has, then for
    // every place, from any thread but each place by one thread only, placeRow() or
    // leavePlaceEmpty() (a row the readers skip), then endPlacedRefill() on the first thread.
    // That returns false when two places got the same path; abandonPlacedRefill() instead
    // when not every place was given. After either, the block must be read again in order.
    void beginPlacedRefill(std::size_t places, std::size_t width);
    void placeRow(std::size_t place, QUtf8StringView path, const void* vector);
    void leavePlaceEmpty(std::size_t place);
    bool endPlacedRefill();
    void abandonPlacedRefill();

    // Rows in order, removed ones skipped by `forEachRow`.
    std::size_t rowCount() const { return m_sizes.size() - m_removed; }
    template <typename Fn> void forEachRow(Fn&& fn) const
    {
        forEachPlacedRow([&](std::size_t place, std::span<const float> vector) {
            fn(m_paths[qsizetype(place)], vector);
        });
    }
    // The same with each row's place in `pathsByPlace`.
    template <typename Fn> void forEachPlacedRow(Fn&& fn) const
    {
        for (std::size_t i = 0; i < m_sizes.size(); ++i)
            if (m_sizes[i] != kRemoved)
                fn(i, std::span<const float>(m_values.data() + m_offsets[i], m_sizes[i]));
    }
    // Every row's path by place, a removed row's empty. Implicitly shared, so a search can
    // keep it after leaving the store's queue at no cost; a write meanwhile copies it then.
    const QStringList& pathsByPlace() const { return m_paths; }

private:
    static constexpr uint32_t kRemoved = UINT32_MAX;
    void compactIfSparse();

    // Grown without zeroing: every value is written by the row that takes its place.
    template <typename T> struct UninitializedAllocator : std::allocator<T> {
        template <typename U> struct rebind {
            using other = UninitializedAllocator<U>;
        };
        using std::allocator<T>::allocator;
        template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
        template <typename U, typename... Args> void construct(U* p, Args&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    std::vector<float, UninitializedAllocator<float>> m_values;
    std::vector<std::size_t> m_offsets;
    std::vector<uint32_t> m_sizes;
    QStringList m_paths;
    QHash<QString, std::size_t> m_rowOfPath;
    std::size_t m_removed = 0;
    std::size_t m_unusedValues = 0;

    // During a placed refill: the paths before it, the row width, and which places' paths
    // changed, so that only those touch the path index at the end.
    QStringList m_previousPaths;
    QString* m_placedPaths = nullptr;
    std::size_t m_placedWidth = 0;
    std::vector<uint8_t> m_pathChanged;
    enum class PlaceHolds { Row, Nothing };
    void setPlacedPath(std::size_t place, QUtf8StringView path, PlaceHolds holds);
};
