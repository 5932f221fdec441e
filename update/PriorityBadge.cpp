/*
 * Paints a fixed 60-by-60 badge: a disc filled with the stored colour at 20% opacity, with the
 * symbol glyph on top in full colour. setSymbol stores both values and schedules a repaint.
 */
#include "update/PriorityBadge.h"

#include "platform/Icons.h"

#include <QPainter>

namespace {
constexpr int badgeSize = 60;
constexpr int symbolSize = 24;
} // namespace

PriorityBadge::PriorityBadge(QWidget* parent) : QWidget(parent)
{
    setFixedSize(badgeSize, badgeSize);
}

void PriorityBadge::setSymbol(const QString& symbol, const QColor& color)
{
    m_symbol = symbol;
    m_color = color;
    update();
}

void PriorityBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = m_color;
    tint.setAlphaF(0.2f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawEllipse(rect());
    const QPixmap glyph = Icons::symbol(m_symbol, symbolSize, m_color, devicePixelRatioF());
    // Centres the 24-point glyph: (60 - 24) / 2 = 18 from the left and top edges.
    const QPoint origin((width() - symbolSize) / 2, (height() - symbolSize) / 2);
    painter.drawPixmap(origin, glyph);
}
