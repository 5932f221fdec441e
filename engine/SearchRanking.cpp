#include "engine/SearchRanking.h"

#include "engine/RankingChunks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace SearchRanking {

namespace {

// Rows and candidates per chunk of parallel work: large enough that taking a chunk costs
// nothing against its work, small enough to share the work out evenly.
constexpr std::size_t rowsPerChunk = 4096;
constexpr std::size_t exponentialsPerChunk = 8192;
constexpr std::size_t candidatesPerChunk = 32768;

// The largest non-NaN logit seen, the first of equal ones; combined over the chunks in
// order it is the one a single loop over all candidates finds.
struct LargestLogit {
    float value = 0.0f;
    bool found = false;

    void add(float logit)
    {
        if (!std::isnan(logit) && (!found || logit > value)) {
            value = logit;
            found = true;
        }
    }
};

// Similarities ordered so that an ascending sort of the keys yields the highest
// similarity first. NaN maps to the largest key; -0 and +0 share one.
std::uint32_t descendingKey(float similarity)
{
    if (std::isnan(similarity))
        return 0xFFFFFFFFu;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(similarity == 0.0f ? 0.0f : similarity);
    const std::uint32_t ascending = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return ~ascending;
}

// A stable least-significant-digit radix sort on the upper 32 bits of the keys, parallel
// over chunks: each chunk counts its own stretch, and the chunks scatter in chunk order
// within every digit, so equal keys keep their input order.
constexpr int digitBits = 11;
constexpr std::size_t buckets = std::size_t(1) << digitBits;
using Histogram = std::array<std::uint32_t, buckets>;

std::size_t digitOf(std::uint64_t key, int shift)
{
    return static_cast<std::size_t>(key >> shift) & (buckets - 1);
}

void countDigits(std::span<const std::uint64_t> keys, int shift, Histogram& counts)
{
    counts.fill(0);
    for (std::uint64_t key : keys)
        ++counts[digitOf(key, shift)];
}

// Sorts `keys` (with `scratch` of the same size), whose first digit each chunk has already
// counted into `counts`.
void radixSort(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& scratch,
               const Chunks& chunks, std::vector<Histogram>& counts)
{
    for (int shift = 32; shift < 64; shift += digitBits) {
        if (shift != 32)
            runChunks(chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
                countDigits(std::span(keys).subspan(begin, end - begin), shift, counts[chunk]);
            });
        // Where each chunk's keys of each digit go: digits in order, chunks in order within.
        std::size_t total = 0;
        bool oneDigit = false;
        for (std::size_t d = 0; d < buckets; ++d) {
            const std::size_t before = total;
            for (std::size_t p = 0; p < chunks.number; ++p) {
                const std::uint32_t here = counts[p][d];
                counts[p][d] = static_cast<std::uint32_t>(total);
                total += here;
            }
            oneDigit = oneDigit || total - before == keys.size();
        }
        if (oneDigit)
            continue; // every key shares this digit: the pass would move nothing
        runChunks(chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
            Histogram& next = counts[chunk];
            for (std::size_t i = begin; i < end; ++i) {
                const std::uint64_t key = keys[i];
                scratch[next[digitOf(key, shift)]++] = key;
            }
        });
        keys.swap(scratch);
    }
}

} // namespace

void Workspace::score(std::span<const VectorView> rows, std::span<const float> query,
                      LengthMismatch policy, float logitScale)
{
    m_logitScale = logitScale;
    const float qq = sumOfSquares(query.data(), query.size());
    m_similarities.resize(rows.size());
    m_rows.resize(rows.size());
    // Each chunk scores into its own stretch and finds its largest logit on the way; the
    // stretches are then closed up in order.
    struct Stretch {
        std::size_t begin = 0;
        std::size_t count = 0;
        LargestLogit largest;
    };
    const Chunks chunks(rows.size(), rowsPerChunk);
    std::vector<Stretch> stretches(chunks.number);
    runChunks(chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        Stretch& s = stretches[chunk];
        s.begin = begin;
        s.count = scoreRange(rows, begin, end, query, qq, policy, m_similarities.data() + begin,
                             m_rows.data() + begin);
        for (std::size_t i = begin; i < begin + s.count; ++i)
            s.largest.add(m_similarities[i] * logitScale);
    });
    std::size_t total = 0;
    LargestLogit largest;
    for (const Stretch& s : stretches) {
        if (s.begin != total) {
            std::copy_n(m_similarities.begin() + std::ptrdiff_t(s.begin), s.count,
                        m_similarities.begin() + std::ptrdiff_t(total));
            std::copy_n(m_rows.begin() + std::ptrdiff_t(s.begin), s.count,
                        m_rows.begin() + std::ptrdiff_t(total));
        }
        total += s.count;
        if (s.largest.found)
            largest.add(s.largest.value);
    }
    m_similarities.resize(total);
    if (total == rows.size())
        m_rows.clear(); // every row is a candidate
    else
        m_rows.resize(total);
    m_largestLogit = largest.value;
    m_ordered = false;
    m_passing = 0;
}

void Workspace::assign(std::span<const float> similarities, float logitScale)
{
    m_logitScale = logitScale;
    m_similarities.assign(similarities.begin(), similarities.end());
    m_rows.clear();
    LargestLogit largest;
    for (float s : similarities)
        largest.add(s * logitScale);
    m_largestLogit = largest.value;
    m_ordered = false;
    m_passing = 0;
}

void Workspace::softmax()
{
    const std::size_t n = m_similarities.size();
    m_exponentials.resize(n);
    const Chunks chunks(n, exponentialsPerChunk);
    std::vector<std::size_t> passing(chunks.number);
    // The exponentials are independent; the threshold is counted on the way.
    runChunks(chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        std::size_t passed = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const float similarity = m_similarities[i];
            const float logit = similarity * m_logitScale;
            const float shifted = logit - m_largestLogit;
            m_exponentials[i] = static_cast<double>(shifted);
            passed += similarity >= similarityThreshold ? 1 : 0;
        }
        exponentials(m_exponentials.data() + begin, end - begin);
        passing[chunk] = passed;
    });
    // The sum must follow candidate order.
    double sum = 0.0;
    for (double e : m_exponentials)
        sum += e;
    m_sum = sum;
    m_passing = 0;
    for (std::size_t passed : passing)
        m_passing += passed;
}

void Workspace::order()
{
    const std::size_t n = m_similarities.size();
    Q_ASSERT(n <= 0xFFFFFFFFu);
    m_keys.resize(n);
    const Chunks chunks(n, candidatesPerChunk);
    m_counts.resize(chunks.number);
    const bool radix = n >= 4096;
    // The sort keys and their first digit's counts in one pass.
    runChunks(chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            m_keys[i] = (static_cast<std::uint64_t>(descendingKey(m_similarities[i])) << 32) | i;
        if (radix)
            countDigits(std::span(m_keys).subspan(begin, end - begin), 32, m_counts[chunk]);
    });
    if (radix) {
        m_scratch.resize(n);
        radixSort(m_keys, m_scratch, chunks, m_counts);
    } else {
        // The candidate in the lower half makes every key distinct and orders equal
        // similarities by candidate.
        std::sort(m_keys.begin(), m_keys.end());
    }
    m_ordered = true;
}

void Workspace::rank()
{
    softmax();
    order();
}

float Workspace::probability(std::size_t candidate) const
{
    return m_sum > 0.0 ? static_cast<float>(m_exponentials[candidate] / m_sum) : 0.0f;
}

Ranked Workspace::rankedAt(std::size_t place) const
{
    const auto candidate = static_cast<std::size_t>(m_keys[place] & 0xFFFFFFFFu);
    return {candidate, m_similarities[candidate], probability(candidate)};
}

std::vector<Ranked> Workspace::firstPassing(qsizetype topK)
{
    const std::size_t count = topK <= 0 ? 0 : std::min(m_passing, static_cast<std::size_t>(topK));
    std::vector<Ranked> kept;
    kept.reserve(count);
    if (m_ordered) {
        // The order is by similarity, so the passing candidates lead it.
        for (std::size_t place = 0; place < count; ++place)
            kept.push_back(rankedAt(place));
        return kept;
    }
    // Without the full order: the candidates that pass, then the first `count` of them in
    // the order's terms (no NaN and no zero can pass, so plain comparisons do).
    m_selection.clear();
    for (std::size_t i = 0; i < m_similarities.size(); ++i)
        if (m_similarities[i] >= similarityThreshold)
            m_selection.push_back(static_cast<std::uint32_t>(i));
    const auto ahead = [&](std::uint32_t a, std::uint32_t b) {
        return m_similarities[a] > m_similarities[b] ||
               (m_similarities[a] == m_similarities[b] && a < b);
    };
    std::partial_sort(m_selection.begin(), m_selection.begin() + std::ptrdiff_t(count),
                      m_selection.end(), ahead);
    for (std::size_t i = 0; i < count; ++i)
        kept.push_back(
            {m_selection[i], m_similarities[m_selection[i]], probability(m_selection[i])});
    return kept;
}

} // namespace SearchRanking
