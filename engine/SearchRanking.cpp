#include "engine/SearchRanking.h"

#include "platform/Console.h"
#include "platform/Dispatch.h"

#include <QFuture>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORV_HAVE_AVX_KERNEL 1
#endif

namespace SearchRanking {

namespace {

// Rows, candidates and ranking lines per chunk of parallel work: large enough that taking
// a chunk costs nothing against its work, small enough to share the work out evenly.
constexpr std::size_t rowsPerChunk = 4096;
constexpr std::size_t exponentialsPerChunk = 8192;
constexpr std::size_t candidatesPerChunk = 32768;
constexpr std::size_t linesPerChunk = 4096;

// Eight rows are scored together, one row per SIMD lane, so that every row's sums still run
// strictly in index order and match the scalar `cosine` bit for bit.
constexpr std::size_t lanes = 8;

float finish(float dot, float rr, float qq)
{
    if (!(rr > 0.0f) || !(qq > 0.0f))
        return 0.0f;
    const float rowNorm = std::sqrt(rr);
    const float queryNorm = std::sqrt(qq);
    return dot / (rowNorm * queryNorm);
}

float sumOfSquares(const float* v, std::size_t n)
{
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float square = v[i] * v[i];
        sum = sum + square;
    }
    return sum;
}

// dot and rr of eight rows against the query, portable form: the compiler may vectorise
// the inner loop across the eight independent lanes.
// Adds elements [from, n) of each row to its running dot product and squared norm, in
// index order, so every path sums exactly as the plain cosine does.
void accumulateEight(const float* const rows[lanes], const float* query, std::size_t from,
                     std::size_t n, float d[lanes], float s[lanes])
{
    for (std::size_t i = from; i < n; ++i) {
        const float q = query[i];
        for (std::size_t l = 0; l < lanes; ++l) {
            const float x = rows[l][i];
            const float product = x * q;
            const float square = x * x;
            d[l] = d[l] + product;
            s[l] = s[l] + square;
        }
    }
}

void scoreEightPortable(const float* const rows[lanes], const float* query, std::size_t n,
                        float dot[lanes], float rr[lanes])
{
    float d[lanes] = {};
    float s[lanes] = {};
    accumulateEight(rows, query, 0, n, d, s);
    std::copy(d, d + lanes, dot);
    std::copy(s, s + lanes, rr);
}

#ifdef ORV_HAVE_AVX_KERNEL
// The same sums with AVX: an 8 x 8 block of the rows is transposed so that each register
// holds one element index of all eight rows. AVX has no fused multiply-add, so every
// product is rounded before it is added, as in the scalar form.
__attribute__((target("avx"))) void scoreEightAvx(const float* const rows[lanes],
                                                  const float* query, std::size_t n,
                                                  float dot[lanes], float rr[lanes])
{
    __m256 d = _mm256_setzero_ps();
    __m256 s = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 r0 = _mm256_loadu_ps(rows[0] + i);
        const __m256 r1 = _mm256_loadu_ps(rows[1] + i);
        const __m256 r2 = _mm256_loadu_ps(rows[2] + i);
        const __m256 r3 = _mm256_loadu_ps(rows[3] + i);
        const __m256 r4 = _mm256_loadu_ps(rows[4] + i);
        const __m256 r5 = _mm256_loadu_ps(rows[5] + i);
        const __m256 r6 = _mm256_loadu_ps(rows[6] + i);
        const __m256 r7 = _mm256_loadu_ps(rows[7] + i);
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
        const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 t4 = _mm256_unpacklo_ps(r4, r5);
        const __m256 t5 = _mm256_unpackhi_ps(r4, r5);
        const __m256 t6 = _mm256_unpacklo_ps(r6, r7);
        const __m256 t7 = _mm256_unpackhi_ps(r6, r7);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
        const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
        const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
        const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
        const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        const __m256 column[8] = {
            _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
            _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
            _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
            _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31),
        };
        for (int k = 0; k < 8; ++k) {
            const __m256 q = _mm256_set1_ps(query[i + static_cast<std::size_t>(k)]);
            d = _mm256_add_ps(d, _mm256_mul_ps(column[k], q));
            s = _mm256_add_ps(s, _mm256_mul_ps(column[k], column[k]));
        }
    }
    alignas(32) float dv[lanes];
    alignas(32) float sv[lanes];
    _mm256_store_ps(dv, d);
    _mm256_store_ps(sv, s);
    accumulateEight(rows, query, i, n, dv, sv);
    std::copy(dv, dv + lanes, dot);
    std::copy(sv, sv + lanes, rr);
}

bool avxAvailable()
{
    static const bool available = __builtin_cpu_supports("avx");
    return available;
}
#endif

void scoreEight(const float* const rows[lanes], const float* query, std::size_t n, float dot[lanes],
                float rr[lanes])
{
#ifdef ORV_HAVE_AVX_KERNEL
    if (avxAvailable()) {
        scoreEightAvx(rows, query, n, dot, rr);
        return;
    }
#endif
    scoreEightPortable(rows, query, n, dot, rr);
}

float rowDot(const float* row, const float* query, std::size_t n, float* rr)
{
    float dot = 0.0f;
    float squares = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float product = row[i] * query[i];
        const float square = row[i] * row[i];
        dot = dot + product;
        squares = squares + square;
    }
    *rr = squares;
    return dot;
}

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

// Scores rows [begin, end) in row order into `similarities` and `rowOf` (room for
// end - begin entries each) and returns how many were written.
std::size_t scoreRange(std::span<const VectorView> rows, std::size_t begin, std::size_t end,
                       std::span<const float> query, float qq, LengthMismatch policy,
                       float* similarities, std::uint32_t* rowOf)
{
    const std::size_t n = query.size();
    std::size_t written = 0;
    std::array<std::size_t, lanes> pending{};
    std::size_t pendingCount = 0;

    // Rows of the query's length are scored eight at a time; their places are reserved in
    // row order first and filled once their block is complete.
    std::array<std::size_t, lanes> outIndex{};
    auto flush = [&] {
        if (pendingCount == lanes && n > 0) {
            const float* blockRows[lanes];
            for (std::size_t l = 0; l < lanes; ++l)
                blockRows[l] = rows[pending[l]].data;
            float dot[lanes];
            float rr[lanes];
            scoreEight(blockRows, query.data(), n, dot, rr);
            for (std::size_t l = 0; l < lanes; ++l)
                similarities[outIndex[l]] = finish(dot[l], rr[l], qq);
        } else {
            for (std::size_t l = 0; l < pendingCount; ++l) {
                float rr = 0.0f;
                const float dot = rowDot(rows[pending[l]].data, query.data(), n, &rr);
                similarities[outIndex[l]] = n == 0 ? 0.0f : finish(dot, rr, qq);
            }
        }
        pendingCount = 0;
    };

    for (std::size_t r = begin; r < end; ++r) {
        if (rows[r].size != n) {
            if (policy == LengthMismatch::ScoreZero) {
                rowOf[written] = static_cast<std::uint32_t>(r);
                similarities[written++] = 0.0f;
            }
            continue;
        }
        outIndex[pendingCount] = written;
        pending[pendingCount] = r;
        ++pendingCount;
        rowOf[written++] = static_cast<std::uint32_t>(r);
        if (pendingCount == lanes)
            flush();
    }
    flush();
    return written;
}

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

// [0, count) cut into chunks of `size` (the last one shorter).
struct Chunks {
    std::size_t count = 0;
    std::size_t size = 1;
    std::size_t number = 0;

    Chunks(std::size_t total, std::size_t chunkSize)
        : count(total), size(chunkSize), number((total + chunkSize - 1) / chunkSize)
    {
    }
    std::size_t begin(std::size_t chunk) const { return chunk * size; }
    std::size_t end(std::size_t chunk) const { return std::min(count, begin(chunk) + size); }
};

// Runs `work(chunk, begin, end)` for every chunk. This thread and up to one helper per other
// worker of the user-initiated pool take the chunks in turn until none is left, so a helper
// that starts late, or is held up by other programs on a busy machine, delays the end by
// one chunk at most instead of by a whole share of the work.
void runChunks(const Chunks& chunks,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& work)
{
    if (chunks.number <= 1) {
        if (chunks.number == 1)
            work(0, 0, chunks.count);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t c = next++; c < chunks.number; c = next++)
            work(c, chunks.begin(c), chunks.end(c));
    };
    const auto workers = static_cast<std::size_t>(
        std::max(1, orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount()));
    const std::size_t helpers = std::min(workers, chunks.number) - 1;
    std::vector<QFuture<void>> running;
    running.reserve(helpers);
    for (std::size_t h = 0; h < helpers; ++h)
        running.push_back(orv::runAsync(orv::Qos::UserInitiated, drain));
    drain();
    // A helper no worker has started yet is run by this thread and finds nothing left, so
    // waiting here cannot starve the pool even when this thread is itself one of its workers.
    for (QFuture<void>& f : running)
        f.waitForFinished();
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

// printf's "%.Nf" of a float for N = 3 or 4. The float times 10^N is exact in a double, so
// rounding it to an integer (ties to even, as printf rounds an exact tie) gives printf's
// digits without its cost; std::to_chars, which matches printf, takes the rare rest.
char* fixedDigits(char* p, char* end, float value, int decimals)
{
    const double scale = decimals == 3 ? 1e3 : 1e4;
    const double scaled = static_cast<double>(value) * scale;
    if (!(std::abs(scaled) < 1e15))
        return std::to_chars(p, end, static_cast<double>(value), std::chars_format::fixed, decimals)
            .ptr;
    const auto units = static_cast<std::uint64_t>(std::abs(std::nearbyint(scaled)));
    if (std::signbit(value))
        *p++ = '-';
    const auto unit = static_cast<std::uint64_t>(scale);
    p = std::to_chars(p, end, units / unit).ptr;
    *p++ = '.';
    std::uint64_t fraction = units % unit;
    for (int i = decimals - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return p + decimals;
}

// Copies an ASCII text into [p, end) as bytes; null when it does not fit or is not ASCII.
char* asciiInto(char* p, char* end, QStringView text)
{
    const qsizetype size = text.size();
    if (size > end - p)
        return nullptr;
    const char16_t* chars = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        if (chars[i] >= 0x80)
            return nullptr;
        p[i] = static_cast<char>(chars[i]);
    }
    return p + size;
}

// One ranking line, built in one buffer and appended at once; a file name that is not
// ASCII, or too long for the buffer, goes through Qt's encoder.
void appendRankingLine(QByteArray& out, const QByteArray& prefix, std::size_t rank,
                       float similarity, float probability, QStringView fileName)
{
    char buffer[512];
    char* const end = buffer + sizeof buffer;
    char* p = buffer;
    auto text = [&](std::string_view part) { p = std::copy(part.begin(), part.end(), p); };
    out += prefix;
    p = std::to_chars(p, end, rank).ptr;
    text(" sim=");
    p = fixedDigits(p, end, similarity, 4);
    text(" (");
    const float percent = similarity * 100.0f;
    if (std::isfinite(percent))
        p = std::to_chars(p, end, static_cast<long long>(std::trunc(percent))).ptr;
    else
        text(orv::floatText(percent).toStdString());
    text("%) p=");
    p = fixedDigits(p, end, probability, 3);
    text(" -> ");
    if (char* const named = asciiInto(p, end - 1, fileName)) {
        *named = '\n';
        out.append(buffer, named + 1 - buffer);
        return;
    }
    out.append(buffer, p - buffer);
    out += fileName.toUtf8();
    out += '\n';
}

} // namespace

float cosine(const float* a, const float* b, std::size_t n)
{
    if (n == 0)
        return 0.0f;
    float rr = 0.0f;
    const float dot = rowDot(a, b, n, &rr);
    return finish(dot, rr, sumOfSquares(b, n));
}

float prefixCosine(std::span<const float> live, std::span<const float> query)
{
    const std::size_t n = std::min(live.size(), query.size());
    float dot = 0.0f;
    float ll = 0.0f;
    float qq = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float product = live[i] * query[i];
        const float liveSquare = live[i] * live[i];
        const float querySquare = query[i] * query[i];
        dot = dot + product;
        ll = ll + liveSquare;
        qq = qq + querySquare;
    }
    return finish(dot, ll, qq);
}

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
            m_exponentials[i] = std::exp(static_cast<double>(shifted));
            passed += similarity >= similarityThreshold ? 1 : 0;
        }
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

QByteArray Workspace::rankingBlock(QStringView prefix, const NameOf& nameOf)
{
    if (!m_ordered)
        order();
    const QByteArray prefixUtf8 = prefix.toUtf8();
    const Chunks chunks(m_keys.size(), linesPerChunk);
    std::vector<QByteArray> pieces(chunks.number);
    runChunks(chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        QByteArray& out = pieces[chunk];
        out.reserve(static_cast<qsizetype>((end - begin) * 72));
        QString storage;
        for (std::size_t place = begin; place < end; ++place) {
            const Ranked r = rankedAt(place);
            appendRankingLine(out, prefixUtf8, place + 1, r.similarity, r.probability,
                              nameOf(r.candidate, storage));
        }
    });
    if (pieces.size() == 1)
        return pieces.front();
    QByteArray block;
    qsizetype total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    block.reserve(total);
    for (const QByteArray& piece : pieces)
        block += piece;
    return block;
}

QString percentText(float similarity)
{
    const float percent = similarity * 100.0f;
    if (!std::isfinite(percent))
        return orv::floatText(percent);
    return QString::number(static_cast<qint64>(std::trunc(percent)));
}

QString rankingLine(QStringView prefix, std::size_t rank, float similarity, float probability,
                    const QString& fileName)
{
    QByteArray line;
    appendRankingLine(line, prefix.toUtf8(), rank, similarity, probability, fileName);
    line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace SearchRanking
