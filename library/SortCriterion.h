#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

// What a listing is sorted by; the raw value is the display text.
enum class SortCriterion { filename, creationDate, modificationDate, rating };

// Ascending or descending; the raw value is the display text.
enum class SortOrder { ascending, descending };

// All cases in menu order.
QList<SortCriterion> allSortCriteria();
QList<SortOrder> allSortOrders();

// "File Name", "Creation Date", "Modification Date", "Rating".
QString rawValue(SortCriterion criterion);
// "Ascending", "Descending".
QString rawValue(SortOrder order);

// The case whose raw value equals `text` exactly (case-sensitive); none otherwise.
std::optional<SortCriterion> sortCriterionFromRawValue(const QString& text);
std::optional<SortOrder> sortOrderFromRawValue(const QString& text);

Q_DECLARE_METATYPE(SortCriterion)
Q_DECLARE_METATYPE(SortOrder)
