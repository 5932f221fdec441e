/*
 * Draws the overlays that sit on top of a thumbnail tile. These are a rounded accent border for
 * selection, a red "VIDEO" badge in the top-left corner, and a play symbol on a dark disc in the
 * bottom-right corner. It also draws a warning symbol above the file name for a file that has no
 * thumbnail. Each helper that changes the painter's pen, brush, font or hints wraps its drawing in
 * save/restore, so nothing carries over to what the caller paints next. paintStateOverlays picks
 * which helpers to run from the selected and video flags.
 */
#include "app/grid/TileDecorations.h"

#include "platform/Icons.h"
#include "viewer/BusyIndicator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

namespace TileDecorations {

QPainterPath tileOutline(const QRectF& tile)
{
    QPainterPath path;
    // Both corner radii are 8 in the tile's own coordinate units, and paintSelectionBorder strokes
    // exactly this path.
    path.addRoundedRect(tile, 8, 8);
    return path;
}

void paintSelectionBorder(QPainter& painter, const QRectF& tile, const QColor& accent)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The 3-wide pen is centred on the outline, so half of the stroke falls outside the tile
    // rectangle.
    painter.setPen(QPen(accent, 3));
    painter.drawPath(tileOutline(tile));
    painter.restore();
}

void paintVideoBadge(QPainter& painter, const QRectF& tile)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setBold(true);
    // The text is looked up under the "PhotoGridItemView" context, not this namespace, so its
    // translation sits with that class's strings.
    const QString text = QCoreApplication::translate("PhotoGridItemView", "VIDEO");
    const QFontMetricsF metrics(font);
    // The badge is the text's advance plus 6 of padding on each side, and one line plus 4 tall.
    // For example, a text advance of 34 gives a badge 46 wide.
    const QRectF badge(tile.left() + 6, tile.top() + 6, metrics.horizontalAdvance(text) + 12,
                       metrics.height() + 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::red));
    painter.drawRoundedRect(badge, 4, 4);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, text);
    painter.restore();
}

void paintPlaySymbol(QPainter& painter, const QRectF& tile, qreal devicePixelRatio)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A 40×40 disc whose bottom-right corner sits 8 in from the tile's. For a tile whose right is
    // 200 and bottom is 150, the disc starts at (152, 102).
    const QRectF disc(tile.right() - 8 - 40, tile.bottom() - 8 - 40, 40, 40);
    // A soft dark halo stands in for the symbol's shadow.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 60));
    // The halo is 2 larger on every side and is drawn first, so the darker disc covers its middle
    // and only a ring shows.
    painter.drawEllipse(disc.adjusted(-2, -2, 2, 2));
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawEllipse(disc);
    const int symbolSize = 24;
    const QPixmap play =
        Icons::symbol(QStringLiteral("play.circle.fill"), symbolSize, Qt::white, devicePixelRatio);
    // If the symbol cannot be made, the disc is still drawn without it; the pixmap's top-left is
    // the disc's centre minus half of 24.
    if (!play.isNull())
        painter.drawPixmap(
            QPointF(disc.center().x() - symbolSize / 2.0, disc.center().y() - symbolSize / 2.0),
            play);
    painter.restore();
}

void paintSpinner(QPainter& painter, const QPointF& centre, qreal radius, const QColor& color)
{
    BusyIndicator::paintSpinner(painter, centre, radius, color);
}

void paintBrokenFile(QPainter& painter, const QRectF& tile, const QString& fileName,
                     const QColor& color)
{
    painter.save();
    const int symbolSize = 28;
    const QFontMetricsF metrics(painter.font());
    // The symbol, a 6 gap and one text line are centred vertically as one block. With a line
    // height of 16 the block is 50 tall and starts 25 above the tile's centre.
    const qreal blockHeight = symbolSize + 6 + metrics.height();
    const qreal top = tile.center().y() - blockHeight / 2;
    const QPixmap warning = Icons::symbol(QStringLiteral("exclamationmark.triangle"), symbolSize,
                                          color, painter.device()->devicePixelRatioF());
    if (!warning.isNull())
        painter.drawPixmap(QPointF(tile.center().x() - symbolSize / 2.0, top), warning);
    const qreal margin = 8;
    // Middle elision keeps both the start of the name and its extension, within the tile width
    // less 8 on each side.
    const QString shown = metrics.elidedText(fileName, Qt::ElideMiddle, tile.width() - 2 * margin);
    painter.setPen(color);
    painter.drawText(QRectF(tile.left() + margin, top + symbolSize + 6, tile.width() - 2 * margin,
                            metrics.height() + 2),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, shown);
    painter.restore();
}

void paintStateOverlays(QPainter& painter, const QRectF& tile, bool selected, bool video,
                        const QColor& accent)
{
    if (selected)
        paintSelectionBorder(painter, tile, accent);
    if (video) {
        paintVideoBadge(painter, tile);
        // The play symbol takes its device ratio from the painter's device, in the same way
        // paintBrokenFile does.
        paintPlaySymbol(painter, tile, painter.device()->devicePixelRatioF());
    }
}

} // namespace TileDecorations
