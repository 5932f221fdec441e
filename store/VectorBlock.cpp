#include "store/VectorBlock.h"

#include <algorithm>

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
