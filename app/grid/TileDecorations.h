#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;
class QPalette;

// Drawing shared by the listing cell and the search tile.
namespace TileDecorations {

// The rounded outline of a tile (corner radius 8).
QPainterPath tileOutline(const QRectF& tile);

// The 3-pixel selection border in the accent colour; nothing when not selected.
void paintSelectionBorder(QPainter& painter, const QRectF& tile, const QColor& accent);

// The red "VIDEO" badge, 6 pixels in from the tile's top-left corner.
void paintVideoBadge(QPainter& painter, const QRectF& tile);

// The play symbol on its dark disc, 8 pixels in from the tile's bottom-right corner.
void paintPlaySymbol(QPainter& painter, const QRectF& tile, qreal devicePixelRatio);

// What every tile draws over its picture: the selection border when selected, the video
// badge and play symbol for a video.
void paintStateOverlays(QPainter& painter, const QRectF& tile, bool selected, bool video,
                        const QColor& accent);

// An indeterminate progress spinner; it turns once a second by the process clock.
void paintSpinner(QPainter& painter, const QPointF& centre, qreal radius, const QColor& color);

// A file whose thumbnail could not be made: a warning symbol over the file's name, so the
// tile says what is wrong instead of waiting for ever.
void paintBrokenFile(QPainter& painter, const QRectF& tile, const QString& fileName,
                     const QColor& color);

} // namespace TileDecorations
