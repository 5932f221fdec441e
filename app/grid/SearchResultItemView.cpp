/*
 * Paints a search hit as a rounded thumbnail tile with a one-line file name under it, and computes
 * the caption's font, line height and rectangle so that the grid can size its rows around them.
 * The caption's line height is measured from the actual ink of low-reaching glyphs as well as the
 * font's descent, and captionHeight, captionRect and sizeHint all build on that one measurement.
 * Like the listing delegate, paint draws a broken-file mark, a spinner that requests the
 * thumbnail, or the image, and then the selection and video overlays, followed by the caption.
 */
#include "app/grid/SearchResultItemView.h"

#include "app/grid/MediaGridModel.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/TileDecorations.h"
#include "viewer/ViewerStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <cmath>

QFont SearchResultItemView::captionFont(const QFont& base)
{
    QFont font = base;
    // A font sized in pixels reports a point size of -1, so 8.5 points is used instead; otherwise
    // the size is scaled, e.g. 10 pt becomes 8.5 pt.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 8.5);
    return font;
}

namespace {

int captionLineHeight(const QFont& caption)
{
    const QFontMetricsF metrics(caption);
    // The lowest ink of the glyphs that reach furthest down, underscore first.
    const qreal ink = metrics.tightBoundingRect(QStringLiteral("_gjpqy|")).bottom();
    // The line is the ascent plus whichever reaches lower, the descent or that ink, rounded up,
    // plus one pixel; e.g. ascent 9.2, descent 2.1 and ink bottom 2.6 give ceil(11.8) + 1 = 13.
    return int(std::ceil(metrics.ascent() + qMax(metrics.descent(), ink))) + 1;
}

} // namespace

int SearchResultItemView::captionHeight(const QFont& font)
{
    // SearchResultsView passes this to the grid as the extra row height, so it must stay in step
    // with the spacing and height used by captionRect.
    return captionSpacing + captionLineHeight(captionFont(font));
}

QRectF SearchResultItemView::captionRect(const QRectF& tile, const QFont& base)
{
    // The caption starts captionSpacing below the tile and is as wide as the fixed tile width, not
    // as wide as the cell.
    return QRectF(tile.left(), tile.bottom() + captionSpacing, tileSize.width(),
                  captionLineHeight(captionFont(base)));
}

void SearchResultItemView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    auto* view = qobject_cast<const MediaGridView*>(option.widget);
    // Without a grid view the tile keeps its fixed 180 x 120 size at the cell's top left, which
    // leaves the caption room below it.
    const QRectF tile = view ? QRectF(view->tileRect(option.rect))
                             : QRectF(option.rect.topLeft(), QSizeF(tileSize));
    const QImage image = index.data(MediaGridModel::ThumbnailRole).value<QImage>();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (image.isNull() && index.data(MediaGridModel::IsBrokenRole).toBool()) {
        painter->setPen(Qt::NoPen);
        // The placeholder is a translucent grey (alpha 77 of 255) filled in the outline's own
        // shape, so it needs no clip.
        painter->setBrush(QColor(128, 128, 128, 77));
        painter->drawPath(TileDecorations::tileOutline(tile));
        TileDecorations::paintBrokenFile(*painter, tile, index.data(Qt::DisplayRole).toString(),
                                         ViewerStyle::secondary(option.palette));
    } else if (image.isNull()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(128, 128, 128, 77));
        painter->drawPath(TileDecorations::tileOutline(tile));
        // The spinner is white here because it sits on the grey placeholder rather than on the
        // window colour.
        TileDecorations::paintSpinner(*painter, tile.center(), 10, Qt::white);
        if (auto* model = qobject_cast<const MediaGridModel*>(index.model()))
            model->requestThumbnail(index);
        if (view)
            const_cast<MediaGridView*>(view)->noteSpinnerPainted();
    } else {
        // Only the image is clipped to the rounded outline; both placeholders are already drawn in
        // that shape.
        painter->setClipPath(TileDecorations::tileOutline(tile));
        painter->drawImage(tile, image);
        painter->setClipping(false);
    }

    TileDecorations::paintStateOverlays(*painter, tile,
                                        index.data(MediaGridModel::IsSelectedRole).toBool(),
                                        index.data(MediaGridModel::IsVideoRole).toBool(),
                                        option.palette.color(QPalette::Highlight));

    // File names are shown as they stand, never read as markup.
    const QFont font = captionFont(option.font);
    const QFontMetrics metrics(font);
    // Middle elision keeps both the start and the end of a long name visible within the 180-pixel
    // tile width.
    const QString name = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                            tileSize.width());
    const QRectF caption = captionRect(tile, option.font);
    painter->setFont(font);
    painter->setPen(ViewerStyle::secondary(option.palette));
    painter->drawText(caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);
    painter->restore();
}

QSize SearchResultItemView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    if (auto* view = qobject_cast<const MediaGridView*>(option.widget);
        view && view->gridSize().isValid())
        return view->gridSize();
    // Outside a sized grid, a cell is the tile plus the caption's spacing and line height.
    return QSize(tileSize.width(), tileSize.height() + captionHeight(option.font));
}
