/*
 * A fixed-size widget that repaints every 50 ms while shown. Each paint draws a three-quarter arc
 * whose starting angle comes from the wall clock's milliseconds, so the arc turns once a second
 * however often paints arrive. The timer runs only between showEvent and hideEvent, so a hidden
 * indicator costs no repaints.
 */
#include "viewer/BusyIndicator.h"

#include <QDateTime>
#include <QPainter>

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const qreal radius = m_diameter / 2.0 - 3;
    paintSpinner(painter, QRectF(rect()).center(), radius,
                 palette().color(QPalette::PlaceholderText));
}

void BusyIndicator::paintSpinner(QPainter& painter, const QPointF& centre, qreal radius,
                                 const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The phase runs over [0, 1) each second. Qt angles are in sixteenths of a degree, so at 250
    // ms the arc starts at −90° and spans 270°.
    const qreal phase = double(QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0;
    QPen pen(color, qMax<qreal>(2.0, radius / 4));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    painter.drawArc(box, int(-phase * 360 * 16), 270 * 16);
    painter.restore();
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
