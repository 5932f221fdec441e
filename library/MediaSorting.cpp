#include "library/MediaSorting.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <vector>

namespace {

QString fileName(const QUrl& url)
{
    return QFileInfo(url.path()).fileName();
}

// Sorts indices into `urls` stably by `before`, then applies the order.
template <typename Less>
QList<QUrl> orderedBy(const QList<QUrl>& urls, SortOrder order, Less before)
{
    std::vector<qsizetype> index(urls.size());
    std::iota(index.begin(), index.end(), 0);
    std::stable_sort(index.begin(), index.end(), before);
    if (order == SortOrder::descending)
        std::reverse(index.begin(), index.end());
    QList<QUrl> result;
    result.reserve(urls.size());
    for (qsizetype i : index)
        result.append(urls[i]);
    return result;
}

std::vector<QCollatorSortKey> nameKeys(const QList<QUrl>& urls)
{
    const QCollator collator = MediaSorting::fileNameCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(urls.size());
    for (const QUrl& url : urls)
        keys.push_back(collator.sortKey(fileName(url)));
    return keys;
}

// Dated files first in date order, then the undated ones: a consistent order where a
// plain "earlier than" would leave undated files unordered against everything.
bool dateBefore(const std::optional<qint64>& a, const std::optional<qint64>& b)
{
    if (!a)
        return false;
    return !b || *a < *b;
}

} // namespace

namespace MediaSorting {

QCollator fileNameCollator()
{
    QLocale locale;
    // The C locale collates by code point, ignoring case and numeric settings; English
    // rules are the neutral order for it.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

std::optional<qint64> fileDate(const QString& path, DateKind kind)
{
    struct statx info {};
    const unsigned mask = kind == DateKind::creation ? STATX_BTIME : STATX_MTIME;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, mask, &info) != 0)
        return std::nullopt;
    if ((info.stx_mask & mask) == 0)
        return std::nullopt;
    const statx_timestamp& t = kind == DateKind::creation ? info.stx_btime : info.stx_mtime;
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool compareFileDates(const QUrl& first, const QUrl& second, DateKind kind)
{
    return dateBefore(fileDate(first.toLocalFile(), kind), fileDate(second.toLocalFile(), kind));
}

QList<QUrl> sortedURLs(const QList<QUrl>& urls, SortCriterion criterion, SortOrder order,
                       const RatingLookup& ratingOf)
{
    if (urls.size() < 2)
        return urls;
    switch (criterion) {
    case SortCriterion::filename: {
        const std::vector<QCollatorSortKey> keys = nameKeys(urls);
        return orderedBy(urls, order,
                         [&](qsizetype a, qsizetype b) { return keys[a].compare(keys[b]) < 0; });
    }
    case SortCriterion::creationDate:
    case SortCriterion::modificationDate: {
        // Each date is read once; reading it at every comparison would also let a file
        // changing during the sort make the order inconsistent.
        const DateKind kind =
            criterion == SortCriterion::creationDate ? DateKind::creation : DateKind::modification;
        std::vector<std::optional<qint64>> dates;
        dates.reserve(urls.size());
        for (const QUrl& url : urls)
            dates.push_back(fileDate(url.toLocalFile(), kind));
        return orderedBy(urls, order,
                         [&](qsizetype a, qsizetype b) { return dateBefore(dates[a], dates[b]); });
    }
    case SortCriterion::rating: {
        QStringList paths;
        paths.reserve(urls.size());
        for (const QUrl& url : urls)
            paths.append(url.toLocalFile());
        const QHash<QString, int> table = ratingOf ? ratingOf(paths) : QHash<QString, int>();
        std::vector<int> ratings;
        ratings.reserve(urls.size());
        for (const QString& path : paths)
            ratings.push_back(table.value(path, 0));
        const std::vector<QCollatorSortKey> keys = nameKeys(urls);
        return orderedBy(urls, order, [&](qsizetype a, qsizetype b) {
            if (ratings[a] != ratings[b])
                return ratings[a] < ratings[b];
            return keys[a].compare(keys[b]) < 0;
        });
    }
    }
    return urls;
}

} // namespace MediaSorting
