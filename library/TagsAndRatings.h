#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class EmbeddingStore;

// Tag and rating writes to the store, and the read of every tag name. It decides nothing
// about the listing: the library manager reloads when an edit touched its filter.
//
// Threading: the writes are called on the GUI thread and wait for the store; allTags() runs
// on any thread. Owned by the library manager; it owns nothing but the way to its store.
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

    void addTag(const QString& path, const QString& tag);
    void removeTag(const QString& path, const QString& tag);
    void renameTag(const QString& path, const QString& oldTag, const QString& newTag);
    void deleteTagGlobally(const QString& tag);
    // Stores the rating (none clears it).
    void setRating(const QString& path, std::optional<int> rating);
    // Every tag in the store. Blocking.
    QStringList allTags() const;

private:
    StoreAccess m_store;
};
