#include "app/sidebar/SidebarSelection.h"

#include <QStringList>

bool isRatingSelection(const QString& selection)
{
    return selection.startsWith(QLatin1String("rating-"));
}

std::optional<int> ratingFromSelection(const QString& selection)
{
    if (!isRatingSelection(selection))
        return std::nullopt;
    const QStringList pieces = selection.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString& last = pieces.last();
    // Only plain digits count, as a rating row writes them.
    for (QChar c : last)
        if (!c.isDigit() || c.unicode() > 0x7f)
            return std::nullopt;
    bool ok = false;
    const int rating = last.toInt(&ok);
    // The library's rating filter holds 1 to 5; no row writes anything else.
    if (!ok || rating < 1 || rating > 5)
        return std::nullopt;
    return rating;
}
