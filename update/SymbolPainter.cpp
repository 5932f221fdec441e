/*
 * Draws small vector glyphs into a transparent pixmap, with every coordinate scaled from the side
 * length s so one drawing serves any size. symbolPixmap prepares the pixmap and painter and hands
 * off to drawGlyph, and symbolIcon bundles 1x and 2x renderings into one QIcon. Filled shapes are
 * painted solid, and their inner marks are then erased with the Clear composition mode.
 */
#include "update/SymbolPainter.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void drawGlyph(QPainter& p, const QString& symbol, const QColor& color, qreal s)
{
    // Stroke and box scale with s: at s = 24 the stroke is 2.64 and the circle spans 1.44 to
    // 22.56, which leaves room for antialiased edges.
    const qreal stroke = s * 0.11;
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QRectF box(s * 0.06, s * 0.06, s * 0.88, s * 0.88);

    // Any name ending in ".circle.fill" gets the disc, so a name like that which is not listed
    // below still draws a plain disc with no mark.
    if (symbol.endsWith(QLatin1String(".circle.fill"))) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box);
        // The inner mark is cut out of the filled circle.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // In Clear mode the pen's colour does not matter; only its shape counts, and the pixels it
        // covers become transparent.
        pen.setColor(Qt::black);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const qreal c = s / 2;
        if (symbol == QLatin1String("arrow.down.circle.fill")) {
            p.drawLine(QPointF(c, s * 0.27), QPointF(c, s * 0.70));
            p.drawPolyline(QPolygonF{{s * 0.32, s * 0.53}, {c, s * 0.71}, {s * 0.68, s * 0.53}});
        } else if (symbol == QLatin1String("info.circle.fill")) {
            p.drawLine(QPointF(c, s * 0.45), QPointF(c, s * 0.72));
            p.drawPoint(QPointF(c, s * 0.30));
        } else if (symbol == QLatin1String("xmark.circle.fill")) {
            p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
            p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
        }
        return;
    }
    if (symbol == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.08);
        triangle.lineTo(s * 0.95, s * 0.90);
        triangle.lineTo(s * 0.05, s * 0.90);
        triangle.closeSubpath();
        // The thinner outline pen rounds the triangle's corners without growing it much.
        p.setPen(QPen(color, stroke * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(triangle);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        pen.setColor(Qt::black);
        p.setPen(pen);
        p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.62));
        p.drawPoint(QPointF(s / 2, s * 0.77));
        return;
    }
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (symbol == QLatin1String("arrow.right")) {
        p.drawLine(QPointF(s * 0.15, s / 2), QPointF(s * 0.85, s / 2));
        p.drawPolyline(QPolygonF{{s * 0.55, s * 0.22}, {s * 0.85, s / 2}, {s * 0.55, s * 0.78}});
    } else if (symbol == QLatin1String("chevron.down")) {
        p.drawPolyline(QPolygonF{{s * 0.2, s * 0.35}, {s / 2, s * 0.65}, {s * 0.8, s * 0.35}});
    } else if (symbol == QLatin1String("chevron.up")) {
        p.drawPolyline(QPolygonF{{s * 0.2, s * 0.65}, {s / 2, s * 0.35}, {s * 0.8, s * 0.65}});
    }
}

} // namespace

QPixmap symbolPixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio)
{
    // QSize times the ratio gives device pixels, so 24 at 2.0 gives 48 by 48. Setting the ratio
    // lets the painter keep drawing in 24-unit logical coordinates.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // Starts transparent, so the area outside the glyph and the marks cleared from it show
    // through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawGlyph(painter, symbol, color, size);
    return pixmap;
}

QIcon symbolIcon(const QString& symbol, const QColor& color, int size)
{
    QIcon icon;
    icon.addPixmap(symbolPixmap(symbol, color, size, 1.0));
    icon.addPixmap(symbolPixmap(symbol, color, size, 2.0));
    return icon;
}
