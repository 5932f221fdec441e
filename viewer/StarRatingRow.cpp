/*
 * Builds a row of five star buttons and a clear button, keeps their symbols in step with m_rating,
 * and turns clicks and keys into starClicked and clearClicked requests without changing the rating
 * itself. setRating and palette changes both go through applyRating, which resets every symbol and
 * shows the clear button only for a rating of one or more. paintEvent draws a ring round the stars
 * only while the row has focus, and the focus handlers repaint so the ring appears and disappears.
 */
#include "viewer/StarRatingRow.h"

#include "viewer/ViewerStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <optional>

namespace {
// Example: with rating 3, stars 1 to 3 are filled and 4 and 5 are empty; rating 0 leaves all five
// empty.
QString symbolFor(int star, int rating)
{
    return star <= rating ? QStringLiteral("star.fill") : QStringLiteral("star");
}
} // namespace

StarRatingRow::StarRatingRow(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("Rating"));
    auto* row = new QHBoxLayout(this);
    // Room for the focus ring around the stars.
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(6);
    for (int star = 1; star <= 5; ++star) {
        // Rating 0 here is only a placeholder; applyRating at the end sets the real symbols.
        auto* button = ViewerStyle::symbolButton(symbolFor(star, 0), starSize, starColor(), this);
        const QString name = tr("%n star(s)", nullptr, star);
        button->setToolTip(name);
        button->setAccessibleName(name);
        // `star` is captured by value, so each button reports its own number.
        connect(button, &QToolButton::clicked, this, [this, star] { emit starClicked(star); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_stars.append(button);
    }
    m_clear = ViewerStyle::symbolButton(QStringLiteral("xmark.circle"), starSize,
                                        ViewerStyle::secondary(palette()), this);
    ViewerStyle::takeTabFocus(m_clear);
    m_clear->setToolTip(tr("Clear Rating"));
    m_clear->setAccessibleName(tr("Clear Rating"));
    connect(m_clear, &QToolButton::clicked, this, &StarRatingRow::clearClicked);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Also hides the clear button, since the rating starts at 0.
    applyRating();
}

QColor StarRatingRow::starColor()
{
    return QColor(255, 204, 0);
}

void StarRatingRow::setRating(int rating)
{
    // No range check: a value above 5 fills every star, and one below 1 fills none and hides the
    // clear button.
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
    // The clear symbol is redrawn too, because its colour comes from the palette.
    ViewerStyle::setSymbol(m_clear, QStringLiteral("xmark.circle"), starSize,
                           ViewerStyle::secondary(palette()));
    m_clear->setVisible(m_rating >= 1);
}

void StarRatingRow::keyPressEvent(QKeyEvent* event)
{
    // Any modifier but the keypad one hands the key on, so Ctrl+Right or Shift+digit is not taken,
    // while keypad digits still count.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    std::optional<int> star;
    const QString text = event->text();
    // Digits are read from the text, so top-row and keypad keys both work. Right from 0 asks for
    // 1, and from 5 asks for 5 again.
    if (text.size() == 1 && text.at(0) >= QLatin1Char('1') && text.at(0) <= QLatin1Char('5'))
        star = text.at(0).digitValue();
    else if (event->key() == Qt::Key_Right)
        star = qMin(5, m_rating + 1);
    else if (event->key() == Qt::Key_Left)
        star = qMax(1, m_rating - 1);
    else if (event->key() == Qt::Key_Home)
        star = 1;
    else if (event->key() == Qt::Key_End)
        star = 5;
    // Unhandled keys go to the base class, so Tab and the rest keep working.
    if (!star) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // Left on no rating or one star asks for nothing: stars never toggle off.
    if (event->key() == Qt::Key_Left && m_rating <= 1)
        return;
    emit starClicked(*star);
}

void StarRatingRow::paintEvent(QPaintEvent*)
{
    // Only the ring is painted; the buttons draw themselves.
    if (!hasFocus())
        return;
    // The ring goes round the five stars, which the keys act on.
    QRect stars = m_stars.first()->geometry().united(m_stars.last()->geometry());
    // The ring grows 2 pixels into the layout margins; the 0.75 inset is half the 1.5 pen, keeping
    // the stroke inside.
    stars.adjust(-2, -2, 2, 2);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ViewerStyle::accent(palette()), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(stars).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
}

void StarRatingRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void StarRatingRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void StarRatingRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change re-tints every symbol, whose colours are baked in when set.
    if (event->type() == QEvent::PaletteChange)
        applyRating();
}
