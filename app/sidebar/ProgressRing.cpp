/*
 * Paints the sidebar's progress ring and maps a progress value to the share of the circle its arc
 * settles at. The animation passes in-between shares to paint.
 */
#include "app/sidebar/ProgressRing.h"

#include <QPainter>
#include <algorithm>

namespace ProgressRing {

double arcFraction(double progress)
{
    // Values below minimumArc, including 0 and negatives, give minimumArc. Values above 1 give 1.
    // For example, 0.5 stays 0.5.
    return std::clamp(std::max(progress, minimumArc), minimumArc, 1.0);
}

void paint(QPainter* painter, const QPointF& topLeft, double shownFraction, const QColor& color)
{
    // Save and restore keep the caller's pen, brush and render hints unchanged.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal lineWidth = 2.0;
    // Insetting by half the pen width keeps the 2-pixel stroke, which is centred on the ellipse's
    // edge, inside the diameter-sized frame.
    const QRectF circle =
        QRectF(topLeft, QSizeF(diameter, diameter))
            .adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);

    QColor faint = color;
    // The full-circle track is 30% as opaque as the arc, so any transparency in the given colour
    // carries over.
    faint.setAlphaF(0.3f * color.alphaF());
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(faint, lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter->drawEllipse(circle);

    // Qt counts angles counter-clockwise from three o'clock in sixteenths of a degree.
    painter->setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap));
    // A negative span runs clockwise from twelve o'clock (90*16). For example, 0.25 gives -1440,
    // which is a quarter turn.
    const int span = -qRound(std::clamp(shownFraction, 0.0, 1.0) * 360.0 * 16.0);
    painter->drawArc(circle, 90 * 16, span);
    painter->restore();
}

} // namespace ProgressRing
