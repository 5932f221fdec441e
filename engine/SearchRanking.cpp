#include "engine/SearchRanking.h"

#include "platform/Console.h"
#include "platform/Dispatch.h"

#include <QFuture>
#include <algorithm>
#include <array>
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

// Rows and ranking lines per worker task; below these a split costs more than it saves.
constexpr std::size_t rowsPerTask = 16384;
constexpr std::size_t linesPerTask = 8192;
constexpr std::size_t exponentsPerTask = 65536;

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

// Scores rows [begin, end) in row order into `out` (room for end - begin entries) and
// returns how many were written.
std::size_t scoreRange(std::span<const VectorView> rows, std::size_t begin, std::size_t end,
                       std::span<const float> query, float qq, LengthMismatch policy, Scored* out)
{
    const std::size_t n = query.size();
    std::size_t written = 0;
    std::array<std::size_t, lanes> pending{};
    std::size_t pendingCount = 0;

    // Rows of the query's length are scored eight at a time; their places are reserved in
    // `out` in row order first and filled once their block is complete.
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
                out[outIndex[l]].similarity = finish(dot[l], rr[l], qq);
        } else {
            for (std::size_t l = 0; l < pendingCount; ++l) {
                float rr = 0.0f;
                const float dot = rowDot(rows[pending[l]].data, query.data(), n, &rr);
                out[outIndex[l]].similarity = n == 0 ? 0.0f : finish(dot, rr, qq);
            }
        }
        pendingCount = 0;
    };

    for (std::size_t r = begin; r < end; ++r) {
        if (rows[r].size != n) {
            if (policy == LengthMismatch::ScoreZero)
                out[written++] = {r, 0.0f};
            continue;
        }
        outIndex[pendingCount] = written;
        pending[pendingCount] = r;
        ++pendingCount;
        out[written++] = {r, 0.0f};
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

// Sorts by the upper 32 bits only, least significant digit first. Each pass is stable, so
// entries with equal keys keep their input order; the lower half carries the index along.
void radixSortByUpperHalf(std::vector<std::uint64_t>& keys)
{
    constexpr int digitBits = 11;
    constexpr std::size_t buckets = std::size_t(1) << digitBits;
    std::vector<std::uint64_t> buffer(keys.size());
    std::vector<std::size_t> counts(buckets);
    for (int shift = 32; shift < 64; shift += digitBits) {
        std::fill(counts.begin(), counts.end(), 0);
        for (std::uint64_t key : keys)
            ++counts[(key >> shift) & (buckets - 1)];
        if (std::find(counts.begin(), counts.end(), keys.size()) != counts.end())
            continue; // every key shares this digit
        std::size_t total = 0;
        for (std::size_t& c : counts) {
            const std::size_t here = c;
            c = total;
            total += here;
        }
        for (std::uint64_t key : keys)
            buffer[counts[(key >> shift) & (buckets - 1)]++] = key;
        keys.swap(buffer);
    }
}

// Runs `work(part, begin, end)` over [0, count) split into up to one part per worker of the
// user-initiated pool (parts of at least `minimumPart`), the first part on this thread.
// Returns the number of parts.
std::size_t splitAcrossPool(std::size_t count, std::size_t minimumPart,
                            const std::function<void(std::size_t, std::size_t, std::size_t)>& work)
{
    const auto workers = static_cast<std::size_t>(
        std::max(1, orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount()));
    const std::size_t parts = std::max<std::size_t>(1, std::min(workers, count / minimumPart));
    const std::size_t step = (count + parts - 1) / std::max<std::size_t>(1, parts);
    std::vector<QFuture<void>> running;
    running.reserve(parts);
    for (std::size_t p = 1; p < parts; ++p) {
        const std::size_t begin = std::min(count, p * step);
        const std::size_t end = std::min(count, begin + step);
        running.push_back(orv::runAsync(orv::Qos::UserInitiated,
                                        [&work, p, begin, end] { work(p, begin, end); }));
    }
    work(0, 0, std::min(count, step));
    // A part no worker has started yet is taken over by this thread, so waiting here cannot
    // starve the pool even when this thread is itself one of its workers.
    for (QFuture<void>& f : running)
        f.waitForFinished();
    return parts;
}

// std::to_chars rounds like printf's "%.Nf" and is several times faster, which matters
// with a line per stored vector.
void appendRankingLine(QByteArray& out, const QByteArray& prefix, std::size_t rank,
                       float similarity, float probability, const QString& fileName)
{
    char buffer[192];
    char* const end = buffer + sizeof buffer;
    char* p = buffer;
    auto text = [&](std::string_view part) { p = std::copy(part.begin(), part.end(), p); };
    p = std::to_chars(p, end, rank).ptr;
    text(" sim=");
    p = std::to_chars(p, end, static_cast<double>(similarity), std::chars_format::fixed, 4).ptr;
    text(" (");
    const float percent = similarity * 100.0f;
    if (std::isfinite(percent))
        p = std::to_chars(p, end, static_cast<long long>(std::trunc(percent))).ptr;
    else
        text(orv::floatText(percent).toStdString());
    text("%) p=");
    p = std::to_chars(p, end, static_cast<double>(probability), std::chars_format::fixed, 3).ptr;
    text(" -> ");
    out += prefix;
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

std::vector<Scored> scoreRows(std::span<const VectorView> rows, std::span<const float> query,
                              LengthMismatch policy)
{
    const float qq = sumOfSquares(query.data(), query.size());
    // Each part writes into its own stretch of one buffer; the stretches are then closed up
    // in order, which spares a second copy of a million entries.
    std::vector<Scored> out(rows.size());
    std::vector<std::pair<std::size_t, std::size_t>> stretches(static_cast<std::size_t>(
        std::max(1, orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount())));
    const std::size_t parts = splitAcrossPool(
        rows.size(), rowsPerTask, [&](std::size_t part, std::size_t begin, std::size_t end) {
            stretches[part] = {begin,
                               scoreRange(rows, begin, end, query, qq, policy, out.data() + begin)};
        });
    std::size_t total = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        const auto [begin, count] = stretches[p];
        if (begin != total)
            std::copy(out.begin() + std::ptrdiff_t(begin),
                      out.begin() + std::ptrdiff_t(begin + count),
                      out.begin() + std::ptrdiff_t(total));
        total += count;
    }
    out.resize(total);
    return out;
}

std::vector<float> softmax(std::span<const float> similarities, float logitScale)
{
    const std::size_t n = similarities.size();
    float m = 0.0f;
    bool haveMax = false;
    for (std::size_t i = 0; i < n; ++i) {
        const float logit = similarities[i] * logitScale;
        if (!std::isnan(logit) && (!haveMax || logit > m)) {
            m = logit;
            haveMax = true;
        }
    }
    // The exponentials and the shares are independent per candidate and run in parallel;
    // only the sum has to follow index order.
    std::vector<double> e(n);
    splitAcrossPool(n, exponentsPerTask, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const float logit = similarities[i] * logitScale;
            const float shifted = logit - m;
            e[i] = std::exp(static_cast<double>(shifted));
        }
    });
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += e[i];
    std::vector<float> shares(n, 0.0f);
    if (sum > 0.0) {
        splitAcrossPool(n, exponentsPerTask, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                shares[i] = static_cast<float>(e[i] / sum);
        });
    }
    return shares;
}

std::vector<std::size_t> rankedOrder(std::span<const float> similarities)
{
    const std::size_t n = similarities.size();
    std::vector<std::size_t> order(n);
    if (n < 64 || n > 0xFFFFFFFFu) {
        for (std::size_t i = 0; i < n; ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return descendingKey(similarities[a]) < descendingKey(similarities[b]);
        });
        return order;
    }
    // A stable radix sort on the similarity keys keeps a ranking of a million candidates in
    // the low milliseconds; the candidate index rides along in the lower half.
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = (static_cast<std::uint64_t>(descendingKey(similarities[i])) << 32) | i;
    radixSortByUpperHalf(keys);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::size_t>(keys[i] & 0xFFFFFFFFu);
    return order;
}

std::vector<Ranked> rank(std::span<const float> similarities, float logitScale)
{
    const std::vector<float> shares = softmax(similarities, logitScale);
    const std::vector<std::size_t> order = rankedOrder(similarities);
    std::vector<Ranked> ranked(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        ranked[i] = {order[i], similarities[order[i]], shares[order[i]]};
    return ranked;
}

std::vector<Ranked> passingThreshold(std::span<const Ranked> ranked)
{
    std::vector<Ranked> kept;
    for (const Ranked& r : ranked)
        if (r.similarity >= similarityThreshold)
            kept.push_back(r);
    return kept;
}

std::vector<Ranked> firstK(std::span<const Ranked> ranked, qsizetype topK)
{
    const std::size_t count =
        topK <= 0 ? 0 : std::min(ranked.size(), static_cast<std::size_t>(topK));
    return {ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count)};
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

QByteArray rankingBlock(QStringView prefix, std::span<const Ranked> ranked,
                        const std::function<QString(std::size_t candidate)>& fileNameOf)
{
    const QByteArray prefixUtf8 = prefix.toUtf8();
    std::vector<QByteArray> pieces(static_cast<std::size_t>(
        std::max(1, orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount())));
    const std::size_t parts = splitAcrossPool(
        ranked.size(), linesPerTask, [&](std::size_t part, std::size_t begin, std::size_t end) {
            QByteArray& out = pieces[part];
            out.reserve(static_cast<qsizetype>((end - begin) * 64));
            for (std::size_t i = begin; i < end; ++i)
                appendRankingLine(out, prefixUtf8, i + 1, ranked[i].similarity,
                                  ranked[i].probability, fileNameOf(ranked[i].candidate));
        });
    QByteArray block;
    qsizetype total = 0;
    for (std::size_t p = 0; p < parts; ++p)
        total += pieces[p].size();
    block.reserve(total);
    for (std::size_t p = 0; p < parts; ++p)
        block += pieces[p];
    return block;
}

} // namespace SearchRanking
