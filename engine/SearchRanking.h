#pragma once

#include "engine/RankingKernels.h"

#include <QtGlobal>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The ranking shared by the searches: cosine similarities of stored image vectors against a
// query embedding (RankingKernels.h), a softmax share per candidate, a stable order by
// similarity, the similarity threshold and the cut to the requested count. Its console
// lines are RankingLog.h's. Without models, files or engine state, so they run on any
// thread.
namespace SearchRanking {

// A result is kept when its similarity is at least this 32-bit float (0.15000000596...).
inline constexpr float similarityThreshold = 0.15f;

// The database search re-checks its candidates against live embeddings when there are at
// most this many.
inline constexpr std::size_t recheckBound = 10;

// A scored candidate with its softmax share, in ranked order.
struct Ranked {
    std::size_t candidate = 0; // index into the candidate list
    float similarity = 0.0f;
    float probability = 0.0f;

    friend bool operator==(const Ranked&, const Ranked&) = default;
};

// One ranking of a query: the candidates' similarities, their softmax shares, the
// published results and the full order that the ranking lines list every candidate in.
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
    // Whether `order` has run since the last `score` or `assign`.
    bool isOrdered() const { return m_ordered; }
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

} // namespace SearchRanking
