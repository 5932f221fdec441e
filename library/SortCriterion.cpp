/*
 * Maps sort criteria and orders to their display text and back. Both parsers scan the lists that
 * allSortCriteria and allSortOrders return, so a case left out of those lists can never be parsed
 * back.
 */
#include "library/SortCriterion.h"

QList<SortCriterion> allSortCriteria()
{
    return {SortCriterion::filename, SortCriterion::creationDate, SortCriterion::modificationDate,
            SortCriterion::rating};
}

QList<SortOrder> allSortOrders()
{
    return {SortOrder::ascending, SortOrder::descending};
}

QString rawValue(SortCriterion criterion)
{
    switch (criterion) {
    case SortCriterion::filename:
        return QStringLiteral("File Name");
    case SortCriterion::creationDate:
        return QStringLiteral("Creation Date");
    case SortCriterion::modificationDate:
        return QStringLiteral("Modification Date");
    case SortCriterion::rating:
        return QStringLiteral("Rating");
    }
    // Reached only for a value outside the enum's cases, such as a cast integer. It yields an
    // empty string, which no listed case matches.
    return {};
}

QString rawValue(SortOrder order)
{
    // Any value other than ascending yields "Descending".
    return order == SortOrder::ascending ? QStringLiteral("Ascending")
                                         : QStringLiteral("Descending");
}

std::optional<SortCriterion> sortCriterionFromRawValue(const QString& text)
{
    // This is a linear, case-sensitive scan: "file name" finds nothing.
    for (SortCriterion criterion : allSortCriteria()) {
        if (rawValue(criterion) == text)
            return criterion;
    }
    return std::nullopt;
}

std::optional<SortOrder> sortOrderFromRawValue(const QString& text)
{
    for (SortOrder order : allSortOrders()) {
        if (rawValue(order) == text)
            return order;
    }
    return std::nullopt;
}
