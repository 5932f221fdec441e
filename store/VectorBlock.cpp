#include "store/VectorBlock.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// `count` little-endian 32-bit floats at any alignment into `to`.
void copyFloats(const void* from, float* to, std::size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, from, count * sizeof(float));
    } else {
        const auto* bytes = static_cast<const unsigned char*>(from);
        for (std::size_t i = 0; i < count; ++i) {
            const uint32_t bits = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
                                  uint32_t(bytes[4 * i + 2]) << 16 |
                                  uint32_t(bytes[4 * i + 3]) << 24;
            to[i] = std::bit_cast<float>(bits);
        }
    }
}

} // namespace

void VectorBlock::put(const QString& path, std::span<const float> vector)
{
    if (vector.empty()) {
        remove(path);
        return;
    }
    const auto found = m_rowOfPath.constFind(path);
    if (found != m_rowOfPath.constEnd() && m_sizes[*found] == vector.size()) {
        std::copy(vector.begin(), vector.end(),
                  m_values.begin() + std::ptrdiff_t(m_offsets[*found]));
        return;
    }
    const std::size_t offset = m_values.size();
    m_values.insert(m_values.end(), vector.begin(), vector.end());
    if (found != m_rowOfPath.constEnd()) {
        // A vector of another length keeps its row's place; its old values become unused.
        m_unusedValues += m_sizes[*found];
        m_offsets[*found] = offset;
        m_sizes[*found] = uint32_t(vector.size());
        compactIfSparse();
        return;
    }
    m_rowOfPath.insert(path, m_sizes.size());
    m_paths.push_back(path);
    m_offsets.push_back(offset);
    m_sizes.push_back(uint32_t(vector.size()));
}

void VectorBlock::remove(const QString& path)
{
    const auto found = m_rowOfPath.find(path);
    if (found == m_rowOfPath.end())
        return;
    m_unusedValues += m_sizes[*found];
    m_sizes[*found] = kRemoved;
    m_paths[qsizetype(*found)].clear();
    m_rowOfPath.erase(found);
    ++m_removed;
    compactIfSparse();
}

void VectorBlock::reserve(std::size_t rows, std::size_t values)
{
    m_values.reserve(values);
    m_offsets.reserve(rows);
    m_sizes.reserve(rows);
    m_paths.reserve(qsizetype(rows));
    m_rowOfPath.reserve(qsizetype(rows));
}

void VectorBlock::compactIfSparse()
{
    if (m_removed * 2 <= m_sizes.size() + 64 && m_unusedValues * 2 <= m_values.size() + 4096)
        return;
    VectorBlock compact;
    compact.m_values.reserve(m_values.size() - m_unusedValues);
    forEachRow(
        [&](const QString& path, std::span<const float> vector) { compact.put(path, vector); });
    *this = std::move(compact);
}

void VectorBlock::beginRefill()
{
    // clear() keeps the capacity: the next read fills memory that is already mapped.
    m_values.clear();
    m_offsets.clear();
    m_sizes.clear();
    m_removed = 0;
    m_unusedValues = 0;
}

void VectorBlock::refillRow(QUtf8StringView path, const void* vector, std::size_t count)
{
    const std::size_t place = m_sizes.size();
    const bool known = place < std::size_t(m_paths.size());
    // Every place before this one has been filled by this read, so an index entry that
    // points before it is this read's own.
    if (!known || m_paths[qsizetype(place)].isEmpty() ||
        !QAnyStringView::equal(m_paths[qsizetype(place)], path)) {
        const QString text = path.toString();
        const auto found = m_rowOfPath.find(text);
        if (found != m_rowOfPath.end() && *found < place)
            return;
        if (known) {
            QString& previous = m_paths[qsizetype(place)];
            const auto entry = m_rowOfPath.find(previous);
            if (!previous.isEmpty() && entry != m_rowOfPath.end() && *entry == place)
                m_rowOfPath.erase(entry);
            previous = text;
        } else {
            m_paths.push_back(text);
        }
        m_rowOfPath.insert(text, place);
    }
    const std::size_t offset = m_values.size();
    m_values.resize(offset + count);
    copyFloats(vector, m_values.data() + offset, count);
    m_offsets.push_back(offset);
    m_sizes.push_back(uint32_t(count));
}

void VectorBlock::endRefill()
{
    // Places beyond the rows read are gone, and so are their paths unless read elsewhere.
    for (qsizetype place = qsizetype(m_sizes.size()); place < m_paths.size(); ++place) {
        const auto entry = m_rowOfPath.find(m_paths[place]);
        if (entry != m_rowOfPath.end() && *entry == std::size_t(place))
            m_rowOfPath.erase(entry);
    }
    m_paths.resize(qsizetype(m_sizes.size()));
}

void VectorBlock::beginPlacedRefill(std::size_t places, std::size_t width)
{
    beginRefill();
    m_previousPaths = m_paths;
    m_placedWidth = width;
    m_values.resize(places * width);
    m_offsets.resize(places);
    m_sizes.resize(places);
    m_pathChanged.assign(places, 0);
    // A place keeps its previous path until a different one is read for it; the list is
    // detached here so that threads can write distinct places through its data.
    m_paths.resize(qsizetype(places));
    m_placedPaths = m_paths.data();
}

void VectorBlock::setPlacedPath(std::size_t place, QUtf8StringView path, PlaceHolds holds)
{
    QString& current = m_placedPaths[place];
    // An empty path names no row unless a row holds it; that one still goes in the index.
    if (holds == PlaceHolds::Row ? !current.isEmpty() && QAnyStringView::equal(current, path)
                                 : current.isEmpty())
        return;
    current = path.toString();
    m_pathChanged[place] = 1;
}

void VectorBlock::placeRow(std::size_t place, QUtf8StringView path, const void* vector)
{
    const std::size_t offset = place * m_placedWidth;
    copyFloats(vector, m_values.data() + offset, m_placedWidth);
    m_offsets[place] = offset;
    m_sizes[place] = uint32_t(m_placedWidth);
    setPlacedPath(place, path, PlaceHolds::Row);
}

void VectorBlock::leavePlaceEmpty(std::size_t place)
{
    m_offsets[place] = place * m_placedWidth;
    m_sizes[place] = kRemoved;
    setPlacedPath(place, {}, PlaceHolds::Nothing);
}

bool VectorBlock::endPlacedRefill()
{
    const std::size_t places = m_sizes.size();
    const QStringList previous = std::exchange(m_previousPaths, {});
    m_placedPaths = nullptr;
    // The index held every previous path at its place; only places whose path changed, and
    // places beyond the rows read, need their entries changed.
    auto forget = [&](std::size_t place) {
        if (place >= std::size_t(previous.size()))
            return;
        const auto entry = m_rowOfPath.find(previous.at(qsizetype(place)));
        if (entry != m_rowOfPath.end() && *entry == place)
            m_rowOfPath.erase(entry);
    };
    for (std::size_t place = places; place < std::size_t(previous.size()); ++place)
        forget(place);
    bool unique = true;
    for (std::size_t place = 0; place < places && unique; ++place) {
        if (!m_pathChanged[place])
            continue;
        forget(place);
        if (m_sizes[place] == kRemoved)
            continue;
        const QString& path = m_paths.at(qsizetype(place));
        const auto found = m_rowOfPath.find(path);
        // An entry left from the previous read points at a place that now holds another
        // path; one that points at a row holding this path is a second row of it.
        if (found != m_rowOfPath.end() && *found != place && *found < places &&
            m_sizes[*found] != kRemoved && m_paths.at(qsizetype(*found)) == path)
            unique = false;
        else
            m_rowOfPath.insert(path, place);
    }
    m_pathChanged = {};
    m_removed = std::size_t(std::count(m_sizes.begin(), m_sizes.end(), kRemoved));
    if (!unique) {
        // The serial read keeps the first row of a path; it starts from an empty index.
        m_paths.clear();
        m_rowOfPath.clear();
    }
    return unique;
}

void VectorBlock::abandonPlacedRefill()
{
    // The index still describes the previous paths, so they come back with it.
    m_paths = std::exchange(m_previousPaths, {});
    m_placedPaths = nullptr;
    m_pathChanged = {};
    beginRefill();
}
