/*
 * A fixed-size square widget that draws a spinner and repaints it every 50 ms while shown; showing
 * starts the repaint timer and hiding stops it, so a hidden indicator causes no redraws.
 */
#include "app/grid/BusyIndicator.h"

#include "app/grid/TileDecorations.h"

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
    // Keeps the spinner 3 pixels inside the widget's edge: a 24-pixel widget gives a radius of 9.
    const qreal radius = m_diameter / 2.0 - 3;
    TileDecorations::paintSpinner(painter, QRectF(rect()).center(), radius,
                                  TileDecorations::secondaryColor(palette()));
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
