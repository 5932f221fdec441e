/*
 * Turns a folder's processing state into a Look, lays that Look out as a Geometry, and paints it.
 * Each step is a static function over its arguments alone. Because of this, width and the
 * delegate's painting both run geometry on the same inputs and get the same layout. A ring mark
 * brings a label and a percentage beside it, while a check mark or warning is the mark alone.
 */
#include "app/sidebar/ProcessingBadge.h"

#include "app/sidebar/ProgressRing.h"
#include "app/sidebar/SidebarStyle.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

QString ProcessingBadge::percentText(double progress)
{
    // Truncation means 0.999 shows "99%", and only a progress of 1 or more reaches "100%".
    const double percent = std::trunc(progress * 100.0);
    return tr("%1%").arg(static_cast<int>(percent));
}

ProcessingBadge::Look ProcessingBadge::look(FolderProcessingState state, double progress,
                                            const QString& details,
                                            const FolderVectorFailures& failures)
{
    Look look;
    // An idle folder gets the default Look: no mark, no tooltip, and zero width.
    if (state == FolderProcessingState::idle)
        return look;
    look.toolTip = details;
    look.progress = progress;
    const bool working =
        state == FolderProcessingState::thumbnails || state == FolderProcessingState::vectors;
    // Every non-idle state other than thumbnails and vectors is treated as finished.
    if (!working) {
        // A run that left files unsearchable is not shown as done.
        if (failures.failed > 0) {
            look.mark = Mark::warning;
            // The warning replaces the detail text as the tooltip. For example, 3 failures out of
            // 120 files read "3 of 120 files could not be analysed…".
            look.toolTip = tr("%1 of %2 files could not be analysed, so search cannot find them.")
                               .arg(failures.failed)
                               .arg(failures.total);
        } else {
            look.mark = Mark::checkmark;
        }
        return look;
    }
    look.mark = Mark::ring;
    look.color =
        state == FolderProcessingState::thumbnails ? SidebarStyle::orange() : SidebarStyle::blue();
    look.label = state == FolderProcessingState::thumbnails ? tr("Preview") : tr("AI Analysis");
    look.percent = percentText(progress);
    return look;
}

ProcessingBadge::Geometry ProcessingBadge::geometry(const Look& look, const QFont& base, int left,
                                                    const QRect& row)
{
    Geometry geometry;
    if (!look.isShown())
        return geometry;
    const int mark = ProgressRing::diameter;
    const QFont caption = SidebarStyle::captionFont(base);
    const QSize label =
        look.mark == Mark::ring ? SidebarStyle::textSize(caption, look.label) : QSize();
    const QSize percent =
        look.mark == Mark::ring ? SidebarStyle::textSize(caption, look.percent) : QSize();
    // The badge is as tall as its tallest part and is centred in the row. With a row top of 10, a
    // row height of 28 and a badge height of 16, the top is 16.
    const int height = std::max({mark, label.height(), percent.height()});
    const int top = row.top() + (row.height() - height) / 2;
    const auto centred = [&](int x, int width, int itemHeight) {
        return QRect(x, top + (height - itemHeight) / 2, width, itemHeight);
    };
    geometry.mark = centred(left, mark, mark);
    geometry.bounds = geometry.mark;
    if (look.mark != Mark::ring)
        return geometry;
    // QRect::right() is the last pixel inside the rectangle, so +1 is the first pixel after it,
    // and spacing 4 is then the gap.
    geometry.label = centred(geometry.mark.right() + 1 + spacing, label.width(), label.height());
    geometry.percent = centred(geometry.label.right() + 1 + spacing,
                               std::max(percentMinimumWidth, percent.width()), percent.height());
    // The bounds run from left to the percentage box's right edge, across the full badge height.
    geometry.bounds = QRect(left, top, geometry.percent.right() + 1 - left, height);
    return geometry;
}

int ProcessingBadge::width(const Look& look, const QFont& base)
{
    // Only widths matter here, so the layout starts at 0 in an empty row. A hidden Look keeps the
    // default bounds and gives width 0.
    return geometry(look, base, 0, QRect()).bounds.width();
}

void ProcessingBadge::paint(QPainter* painter, const Look& look, const Geometry& geometry,
                            const QFont& base, double shownArc, qreal devicePixelRatio)
{
    switch (look.mark) {
    case Mark::none:
        return;
    case Mark::checkmark:
    case Mark::warning: {
        // The check mark is green and the warning triangle orange, each drawn at the ring's
        // diameter so both take the same space as a ring.
        const bool done = look.mark == Mark::checkmark;
        painter->drawPixmap(
            geometry.mark.topLeft(),
            SidebarStyle::symbol(done ? QStringLiteral("checkmark")
                                      : QStringLiteral("exclamationmark.triangle"),
                                 done ? SidebarStyle::green() : SidebarStyle::orange(),
                                 devicePixelRatio, ProgressRing::diameter));
        return;
    }
    case Mark::ring:
        break;
    }
    // The arc comes from shownArc, not look.progress, so the caller decides how much of the ring
    // to draw.
    ProgressRing::paint(painter, geometry.mark.topLeft(), shownArc, look.color);
    painter->save();
    painter->setFont(SidebarStyle::captionFont(base));
    painter->setPen(look.color);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter->drawText(geometry.label, flags, look.label);
    painter->drawText(geometry.percent, flags, look.percent);
    painter->restore();
}
