#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QToolButton;

// Five stars for a rating of 1 to 5 and, while a rating is set, a button that clears it.
// Stars never toggle off: a click on the current star asks for the same rating again.
// The row shows what it is given; it asks its host to change the rating through signals.
// From the keyboard the stars are one stop in the Tab order: Left and Right step the rating
// down and up (never below one star), 1 to 5 choose it, Home and End the first and last
// star; the clear button is a stop of its own.
class StarRatingRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int starSize = 16;

    explicit StarRatingRow(QWidget* parent = nullptr);

    // 0 for none.
    int rating() const { return m_rating; }
    void setRating(int rating);

    QToolButton* starButton(int star) const { return m_stars.value(star - 1); }
    QToolButton* clearButton() const { return m_clear; }
    // The symbol each star shows now, left to right ("star.fill" or "star").
    QStringList starSymbols() const;

    static QColor starColor();

signals:
    void starClicked(int star);
    void clearClicked();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyRating();

    int m_rating = 0;
    QList<QToolButton*> m_stars;
    QToolButton* m_clear = nullptr;
};
