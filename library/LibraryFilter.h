#pragma once

#include "library/Folder.h"

#include <QMetaType>
#include <QString>
#include <optional>
#include <variant>

// What the listing shows: the media of one folder, of one tag or of one rating, or nothing
// at all. A plain value: two filters are equal when they are of the same kind with equal
// values (a folder with its whole tree, a tag by its exact text).
class LibraryFilter {
public:
    enum class Kind { none, folder, tag, rating };

    LibraryFilter() = default; // none

    static LibraryFilter none() { return {}; }
    static LibraryFilter folder(const Folder& folder)
    {
        return LibraryFilter(Value(std::in_place_type<Folder>, folder));
    }
    static LibraryFilter tag(const QString& tag)
    {
        return LibraryFilter(Value(std::in_place_type<QString>, tag));
    }
    static LibraryFilter rating(int rating)
    {
        return LibraryFilter(Value(std::in_place_type<int>, rating));
    }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNone() const { return kind() == Kind::none; }

    // The filter's folder, tag or rating; none when the filter is of another kind.
    std::optional<Folder> selectedFolder() const { return valueOf<Folder>(); }
    std::optional<QString> selectedTag() const { return valueOf<QString>(); }
    std::optional<int> selectedRating() const { return valueOf<int>(); }

    friend bool operator==(const LibraryFilter& a, const LibraryFilter& b)
    {
        return a.m_value == b.m_value;
    }

private:
    // The alternatives in the order of Kind.
    using Value = std::variant<std::monostate, Folder, QString, int>;

    explicit LibraryFilter(Value value) : m_value(std::move(value)) {}

    template <typename T> std::optional<T> valueOf() const
    {
        if (const T* value = std::get_if<T>(&m_value))
            return *value;
        return std::nullopt;
    }

    Value m_value;
};

Q_DECLARE_METATYPE(LibraryFilter)
