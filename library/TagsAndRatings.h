#pragma once

#include "library/FailureCause.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class EmbeddingStore;

// Why tags and ratings can be neither read nor saved in this session: the library database
// at `databaseFile` could not be opened, or was damaged and could not be replaced. `cause`
// says why, in the user's language.
struct StoreProblem {
    QString databaseFile;
    QString cause;
};

// The answer to one change of tags or of a rating: whether the store holds it now and, when
// it does not, why, where that is known.
struct ChangeOutcome {
    bool saved = false;
    FailureCause cause;
    bool operator==(const ChangeOutcome&) const = default;
};

// Tag and rating writes to the store, and the reads the windows make of tags and ratings, so
// that no window reaches into the store itself. It decides nothing about the listing: the
// library manager reloads when an edit touched its filter.
//
// Threading: every read and write waits for the store, which may be busy for long (a
// recovery of a damaged database): call them off the GUI thread (the manager runs the
// writes on the store's queue, the windows run the reads as their own work). Any thread.
// Owned by the library manager; it owns nothing but the way to its store.
class TagsAndRatings {
public:
    using StoreAccess = std::function<EmbeddingStore&()>;

    explicit TagsAndRatings(StoreAccess store) : m_store(std::move(store)) {}

    // Tags are equal when their texts are canonically equivalent: case counts, the way
    // accents happen to be encoded does not.
    static bool sameTag(const QString& a, const QString& b);
    static bool isSelected(const std::optional<QString>& selected, const QString& tag);
    // Whether a selected tag is still among `tags`.
    static bool stillListed(const QString& selected, const QStringList& tags);
    // A rating held within 1...5.
    static int clampedRating(int rating);

    // Adding a tag and setting a rating are refused (fileGone) when nothing is at the file's
    // path any more by the time the store writes them: that would be a row for nothing.
    // Removing, renaming and clearing work whether the file is there or not.
    ChangeOutcome addTag(const QString& path, const QString& tag);
    ChangeOutcome removeTag(const QString& path, const QString& tag);
    ChangeOutcome renameTag(const QString& path, const QString& oldTag, const QString& newTag);
    bool deleteTagGlobally(const QString& tag);
    // Stores the rating (none clears it).
    ChangeOutcome setRating(const QString& path, std::optional<int> rating);
    // Why the store is unusable, if it is. Blocks until the store has opened: not on the
    // GUI thread.
    std::optional<StoreProblem> storeProblem() const;
    // Every tag in the store. Blocking.
    QStringList allTags() const;
    // The tags and the rating of one file.
    QStringList tagsOf(const QString& path) const;
    std::optional<int> ratingOf(const QString& path) const;
    // The files that carry `tag`.
    QStringList pathsWithTag(const QString& tag) const;
    // How many files carry the tag, and how many have the rating, as stored.
    int tagCount(const QString& tag) const;
    int ratingCount(int rating) const;
    // Up to `limit` completions of `prefix` (trimmed; none when blank): the stored tags and
    // the current language's predefined ones that start with it ignoring case, alternating,
    // stored first, each text once ignoring case, in the form met first.
    QStringList completions(const QString& prefix, int limit) const;

private:
    // Runs a write of one file's tags or rating, refused when the file is gone.
    static ChangeOutcome
    writeForFile(const QString& path,
                 const std::function<bool(const std::function<bool(const QString&)>&)>& write);

    StoreAccess m_store;
};
