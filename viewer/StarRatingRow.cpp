#include "viewer/StarRatingRow.h"

#include "viewer/ViewerStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace {
QString symbolFor(int star, int rating)
{
    return star <= rating ? QStringLiteral("star.fill") : QStringLiteral("star");
}
} // namespace

StarRatingRow::StarRatingRow(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (int star = 1; star <= 5; ++star) {
        auto* button = ViewerStyle::symbolButton(symbolFor(star, 0), starSize, starColor(), this);
        connect(button, &QToolButton::clicked, this, [this, star] { emit starClicked(star); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_stars.append(button);
    }
    m_clear = ViewerStyle::symbolButton(QStringLiteral("xmark.circle"), starSize,
                                        ViewerStyle::secondary(palette()), this);
    connect(m_clear, &QToolButton::clicked, this, &StarRatingRow::clearClicked);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);
    row->addStretch(1);
    applyRating();
}

QColor StarRatingRow::starColor()
{
    return QColor(255, 204, 0);
}

void StarRatingRow::setRating(int rating)
{
    if (m_rating == rating)
        return;
    m_rating = rating;
    applyRating();
}

QStringList StarRatingRow::starSymbols() const
{
    QStringList symbols;
    for (int star = 1; star <= 5; ++star)
        symbols.append(symbolFor(star, m_rating));
    return symbols;
}

void StarRatingRow::applyRating()
{
    for (int star = 1; star <= 5; ++star)
        ViewerStyle::setSymbol(m_stars[star - 1], symbolFor(star, m_rating), starSize, starColor());
    ViewerStyle::setSymbol(m_clear, QStringLiteral("xmark.circle"), starSize,
                           ViewerStyle::secondary(palette()));
    m_clear->setVisible(m_rating >= 1);
}

void StarRatingRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyRating();
}
