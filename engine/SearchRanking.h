#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The ranking shared by the searches: cosine similarities of stored image vectors against a
// query embedding, a softmax share per candidate, a stable order by similarity, the
// similarity threshold and the cut to the requested count. Without models, files or engine
// state, so they run on any thread.
namespace SearchRanking {

// A result is kept when its similarity is at least this 32-bit float (0.15000000596...).
inline constexpr float similarityThreshold = 0.15f;

// The database search re-checks its candidates against live embeddings when there are at
// most this many.
inline constexpr std::size_t recheckBound = 10;

// What happens to a vector whose length differs from the query's: the database search
// leaves it out, the in-memory search ranks it with similarity 0.
enum class LengthMismatch { LeaveOut, ScoreZero };

// A vector that lives elsewhere; it must outlive the call it is passed to.
struct VectorView {
    const float* data = nullptr;
    std::size_t size = 0;
};

// A scored candidate with its softmax share, in ranked order.
struct Ranked {
    std::size_t candidate = 0; // index into the candidate list
    float similarity = 0.0f;
    float probability = 0.0f;

    friend bool operator==(const Ranked&, const Ranked&) = default;
};

// Cosine of two vectors of equal length `n` in 32-bit floats, element by element in index
// order with separate multiplies and adds: dot / (sqrt(aa) * sqrt(bb)), 0 when either sum
// of squares is not positive (NaN included) or n is 0.
float cosine(const float* a, const float* b, std::size_t n);

// The similarity of a live embedding with the query over their common length.
float prefixCosine(std::span<const float> live, std::span<const float> query);

// The file name of a candidate for its ranking line: a view of the caller's own text, or
// of `storage` after filling it. Called from several threads at once for long rankings.
using NameOf = std::function<QStringView(std::size_t candidate, QString& storage)>;

// One ranking of a query: the candidates' similarities, their softmax shares, the
// published results and the full order for the ranking lines, which list every candidate.
//
// The buffers are kept from one query to the next, so that ranking a large library neither
// allocates nor first-touches its working memory again. A workspace belongs to one search
// at a time; it is not shared between threads. At most 2^32 - 1 candidates.
//
// Every figure is bit for bit that of the plain definitions: the cosines of `cosine`; the
// softmax with the logits (similarity x logitScale) in 32-bit floats, shifted by the largest
// non-NaN logit, their exponentials and the sum in 64-bit floats in candidate order, each
// share rounded to a 32-bit float and all shares 0 when the sum is not positive (a NaN
// similarity makes it NaN); the order by similarity, highest first, equal similarities
// (-0 and +0 among them) in candidate order, NaN last. The parallel chunks keep this: the
// largest logit is combined from the chunks of the scoring pass in chunk order, the
// exponentials are independent (four at a time with the C library's own exp steps where
// they agree with std::exp bit for bit) and only their sum runs in one candidate-order loop,
// and the order is a stable radix sort whose parallel scatter keeps the chunks in order.
// The published results need no full order: the candidates that pass the threshold are
// partially sorted for the first `topK`, which are the same as the order's first ones.
class Workspace {
public:
    // Scores the rows against the query. The candidates are the rows scored, in row order:
    // a row of another length than the query's is left out, or scored 0, by `policy`.
    void score(std::span<const VectorView> rows, std::span<const float> query,
               LengthMismatch policy, float logitScale);
    // Takes the given similarities as the candidates, candidate i being row i.
    void assign(std::span<const float> similarities, float logitScale);
    // The shares and the threshold count; after `score` or `assign`.
    void softmax();
    // The full order; after `score` or `assign`.
    void order();
    // Both.
    void rank();

    std::size_t candidateCount() const { return m_similarities.size(); }
    // The row a candidate was scored from.
    std::size_t rowOf(std::size_t candidate) const
    {
        return m_rows.empty() ? candidate : m_rows[candidate];
    }
    std::span<const float> similarities() const { return m_similarities; }
    // A candidate's softmax share (after `softmax`).
    float probability(std::size_t candidate) const;
    // The entry at a place of the order, 0 being the highest (after `rank`).
    Ranked rankedAt(std::size_t place) const;
    // How many candidates pass the similarity threshold (after `softmax`).
    std::size_t passingCount() const { return m_passing; }
    // The published results: the first `topK` candidates in the order that pass the
    // threshold, none for a count of 0 or less (after `softmax`).
    std::vector<Ranked> firstPassing(qsizetype topK);

    // Every candidate's ranking line in rank order, rank counted from 1, as one UTF-8 block
    // with a '\n' after each line. Long rankings are formatted in parallel. After `softmax`;
    // orders the candidates first if `order` has not.
    QByteArray rankingBlock(QStringView prefix, const NameOf& nameOf);

private:
    float m_logitScale = 0.0f;
    float m_largestLogit = 0.0f;
    double m_sum = 0.0;
    std::size_t m_passing = 0;
    bool m_ordered = false;
    std::vector<float> m_similarities;
    std::vector<std::uint32_t> m_rows; // empty while every row is a candidate
    std::vector<double> m_exponentials;
    // Sort keys, then the order: the descending similarity key in the upper half, the
    // candidate in the lower one.
    std::vector<std::uint64_t> m_keys;
    std::vector<std::uint64_t> m_scratch;
    std::vector<std::array<std::uint32_t, 2048>> m_counts; // per chunk, one digit at a time
    std::vector<std::uint32_t> m_selection;                // the passing candidates
};

// The similarity x 100 in 32-bit floats truncated toward zero ("29" for 0.2999, "-12" for
// -0.123); a non-finite similarity prints as its float text.
QString percentText(float similarity);

// One ranking line: prefix + rank + " sim=%.4f (" + percent + "%) p=%.3f -> " + fileName.
QString rankingLine(QStringView prefix, std::size_t rank, float similarity, float probability,
                    const QString& fileName);

} // namespace SearchRanking
