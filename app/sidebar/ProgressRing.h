#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// A small circular progress indicator: a faint full circle with an arc over it that starts
// at the top and grows clockwise. The sidebar animates the arc of each new progress value
// from the value shown before to the new one over one second, over and over, until the
// next value comes (SidebarDelegate keeps that per row).
namespace ProgressRing {

constexpr int diameter = 16;
// The smallest arc drawn, so that a ring at 0 still shows where it starts.
constexpr double minimumArc = 0.02;
// One pass of the arc's animation, in milliseconds.
constexpr int animationDuration = 1000;

// The share of the circle the arc covers for a progress once its animation has arrived.
double arcFraction(double progress);

// Draws the ring in a `diameter`-sized frame at `topLeft`, with the arc covering `shownFraction`.
void paint(QPainter* painter, const QPointF& topLeft, double shownFraction, const QColor& color);

} // namespace ProgressRing
