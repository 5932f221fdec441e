#pragma once

#include "library/SortCriterion.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QUrl>
#include <functional>
#include <optional>

// The order of every published listing. Each criterion is a strict weak ordering, so
// the sort is well defined for any input; ties keep their input order, and descending
// is the exact mirror of ascending, ties included.
namespace MediaSorting {

// A file's stored rating, none when it has none. Called once per file.
// The ratings of the paths that have one, all read at once before the sort.
using RatingLookup = std::function<QHash<QString, int>(const QStringList& paths)>;

enum class DateKind { creation, modification };

// The order of file names: case-insensitive, digit runs by value, locale-aware. The sidebar
// lists subfolders in it too, so names read alike everywhere.
QCollator fileNameCollator();

// A sorted copy of `urls`. `ratingOf` is used only for the rating criterion.
QList<QUrl> sortedURLs(const QList<QUrl>& urls, SortCriterion criterion, SortOrder order,
                       const RatingLookup& ratingOf);

// True when the first file's date is strictly earlier than the second's. A file whose
// date cannot be read sorts after every dated file and ties with other undated files.
bool compareFileDates(const QUrl& first, const QUrl& second, DateKind kind);

// The file's creation or modification time in nanoseconds since the epoch, when known.
std::optional<qint64> fileDate(const QString& path, DateKind kind);

} // namespace MediaSorting
