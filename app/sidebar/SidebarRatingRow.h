#pragma once

#include "app/sidebar/SidebarRow.h"

class QLabel;

// A rating row: n stars, then the number of items rated n.
class SidebarRatingRow : public SidebarRow {
    Q_OBJECT

public:
    SidebarRatingRow(int rating, QWidget* parent = nullptr);

    int rating() const { return m_rating; }
    void setCount(int count);
    QString starsText() const;
    QString countText() const;

    // "rating-" followed by the rating.
    static QString selectionString(int rating);

private:
    int m_rating;
    QLabel* m_stars;
    QLabel* m_count;
};
