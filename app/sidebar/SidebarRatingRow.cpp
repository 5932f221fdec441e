/*
 * Builds a rating row from two plain-text labels, the stars on the left and the count pushed to
 * the right by a stretch, with the count drawn in the sidebar's secondary colour.
 */
#include "app/sidebar/SidebarRatingRow.h"

#include "app/sidebar/SidebarStyle.h"

#include <QHBoxLayout>
#include <QLabel>

SidebarRatingRow::SidebarRatingRow(int rating, QWidget* parent)
    : SidebarRow(parent), m_rating(rating), m_stars(new QLabel(this)), m_count(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 8, 0);
    m_stars->setTextFormat(Qt::PlainText);
    // Rating n shows n copies of U+2605, the same star text as the model's rating rows.
    m_stars->setText(QString(rating, QChar(0x2605)));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setObjectName(QStringLiteral("ratingCount"));
    QPalette secondary = m_count->palette();
    secondary.setColor(QPalette::WindowText, SidebarStyle::secondaryColor(palette()));
    m_count->setPalette(secondary);
    layout->addWidget(m_stars, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(m_count, 0, Qt::AlignVCenter);
    // The count reads 0 until setCount is given a figure.
    setCount(0);
    applyForeground();
}

QString SidebarRatingRow::selectionString(int rating)
{
    // Rating 3 gives "rating-3", the same form as SidebarEntry's key for rating rows.
    return QStringLiteral("rating-") + QString::number(rating);
}

void SidebarRatingRow::setCount(int count)
{
    m_count->setText(QString::number(count));
}

QString SidebarRatingRow::starsText() const
{
    return m_stars->text();
}

QString SidebarRatingRow::countText() const
{
    return m_count->text();
}
