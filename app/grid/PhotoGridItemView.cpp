/*
 * Paints each library listing cell as a rounded tile that the MediaGridView places inside its grid
 * cell, and sizes each cell to fill that grid cell. A tile shows one of three states: a
 * broken-file mark when the model flags the file as broken and has no thumbnail, a spinner that
 * also asks the model for the thumbnail and tells the view to keep animating, or the thumbnail
 * itself. The selection and video overlays are then drawn over whichever state was painted.
 */
#include "app/grid/PhotoGridItemView.h"

#include "app/grid/MediaGridModel.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/TileDecorations.h"
#include "viewer/ViewerStyle.h"

#include <QPainter>

void PhotoGridItemView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    auto* view = qobject_cast<const MediaGridView*>(option.widget);
    // Inside a MediaGridView the view places the tile within the larger cell; without one, the
    // whole cell is the tile.
    const QRectF tile = view ? QRectF(view->tileRect(option.rect)) : QRectF(option.rect);
    const QImage thumbnail = index.data(MediaGridModel::ThumbnailRole).value<QImage>();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The clip gives the fill and the thumbnail their rounded corners, and it is lifted before the
    // overlays so that they are not cut to the outline.
    painter->setClipPath(TileDecorations::tileOutline(tile));
    if (thumbnail.isNull() && index.data(MediaGridModel::IsBrokenRole).toBool()) {
        painter->fillRect(tile, option.palette.color(QPalette::Window));
        TileDecorations::paintBrokenFile(*painter, tile, index.data(Qt::DisplayRole).toString(),
                                         ViewerStyle::secondary(option.palette));
    } else if (thumbnail.isNull()) {
        painter->fillRect(tile, option.palette.color(QPalette::Window));
        TileDecorations::paintSpinner(*painter, tile.center(), 10,
                                      ViewerStyle::secondary(option.palette));
        // Asking during paint means that only tiles actually drawn request their thumbnails.
        if (auto* model = qobject_cast<const MediaGridModel*>(index.model()))
            model->requestThumbnail(index);
        // The style option holds the view as const, so the cast is needed to note the spinner,
        // which keeps the view's spinner timer turning.
        if (view)
            const_cast<MediaGridView*>(view)->noteSpinnerPainted();
    } else {
        painter->drawImage(tile, thumbnail);
    }
    painter->setClipping(false);

    TileDecorations::paintStateOverlays(*painter, tile,
                                        index.data(MediaGridModel::IsSelectedRole).toBool(),
                                        index.data(MediaGridModel::IsVideoRole).toBool(),
                                        option.palette.color(QPalette::Highlight));
    painter->restore();
}

QSize PhotoGridItemView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // An item fills its grid cell, so that the tile can sit in the middle of it.
    if (auto* view = qobject_cast<const MediaGridView*>(option.widget);
        view && view->gridSize().isValid())
        return view->gridSize();
    // A cell not inside a grid with a valid grid size is just the 200 x 200 tile.
    return tileSize;
}
