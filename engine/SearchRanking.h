#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

// The ranking shared by the searches: cosine similarities of stored image vectors against a
// query embedding, a softmax share per candidate, a stable order by similarity, the
// similarity threshold and the cut to the requested count. Pure functions without models,
// files or engine state, so they run on any thread.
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

// One scored row: its position in the input and its cosine with the query.
struct Scored {
    std::size_t row = 0;
    float similarity = 0.0f;

    friend bool operator==(const Scored&, const Scored&) = default;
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

// Every row scored against the query, in row order. Large inputs are split over the
// user-initiated worker pool; the values are bit for bit those of `cosine`.
std::vector<Scored> scoreRows(std::span<const VectorView> rows, std::span<const float> query,
                              LengthMismatch policy);

// The softmax shares of similarity x logitScale: the logits in 32-bit floats, the
// exponentials and their sum in 64-bit floats in index order, each share rounded to a
// 32-bit float; all 0 when the sum is not positive.
std::vector<float> softmax(std::span<const float> similarities, float logitScale);

// The candidate indices ordered by similarity, highest first; equal similarities keep their
// candidate order and NaN sorts last.
std::vector<std::size_t> rankedOrder(std::span<const float> similarities);

// Softmax and order together: every candidate, highest similarity first.
std::vector<Ranked> rank(std::span<const float> similarities, float logitScale);

// The ranked entries whose similarity passes the threshold, in ranked order.
std::vector<Ranked> passingThreshold(std::span<const Ranked> ranked);

// The first `topK` entries (all of them when there are fewer; none for a negative count).
std::vector<Ranked> firstK(std::span<const Ranked> ranked, qsizetype topK);

// The similarity x 100 in 32-bit floats truncated toward zero ("29" for 0.2999, "-12" for
// -0.123); a non-finite similarity prints as its float text.
QString percentText(float similarity);

// One ranking line: prefix + rank + " sim=%.4f (" + percent + "%) p=%.3f -> " + fileName.
QString rankingLine(QStringView prefix, std::size_t rank, float similarity, float probability,
                    const QString& fileName);

// The ranking lines of every entry, rank counted from 1, as one UTF-8 block with a '\n'
// after each line. Large rankings are formatted in parallel, so `fileNameOf` must be safe
// to call from several threads at once.
QByteArray rankingBlock(QStringView prefix, std::span<const Ranked> ranked,
                        const std::function<QString(std::size_t candidate)>& fileNameOf);

} // namespace SearchRanking
