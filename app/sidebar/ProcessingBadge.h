#pragma once

#include "library/FolderProcessingState.h"

#include <QColor>
#include <QCoreApplication>
#include <QRect>
#include <QString>

class QFont;
class QPainter;

// Where a folder's background work stands, beside its name: a ring, "Preview" and the
// percentage while thumbnails are made; a ring, "AI Analysis" and the percentage while
// vectors are computed; a check mark once done, or a warning mark when files were left
// without a vector (search cannot find them); nothing while idle. The tooltip is the work's
// detail text, or what the warning is about. The sidebar's delegate paints it into the row.
class ProcessingBadge {
    Q_DECLARE_TR_FUNCTIONS(ProcessingBadge)

public:
    enum class Mark { none, ring, checkmark, warning };

    // What the badge of a folder shows.
    struct Look {
        Mark mark = Mark::none; // none: no badge at all
        QString label;          // "Preview" or "AI Analysis" beside the ring, else empty
        QString percent;        // beside the ring, else empty
        QColor color;           // of the ring, the label and the percentage
        double progress = 0;
        QString toolTip;

        bool isShown() const { return mark != Mark::none; }
    };

    // Where the parts of a badge go: the mark, then the label and the percentage, each
    // vertically centred on the row.
    struct Geometry {
        QRect mark;
        QRect label;
        QRect percent;
        QRect bounds;
    };

    static Look look(FolderProcessingState state, double progress, const QString& details,
                     const FolderVectorFailures& failures = {});
    // The whole percent of a progress from 0 to 1, truncated toward zero: "0%" ... "100%".
    static QString percentText(double progress);

    // The badge's width in a row whose text uses `base`.
    static int width(const Look& look, const QFont& base);
    // The badge laid out from `left`, vertically centred in `row`.
    static Geometry geometry(const Look& look, const QFont& base, int left, const QRect& row);
    // Paints the badge; the ring's arc covers `shownArc` of the circle.
    static void paint(QPainter* painter, const Look& look, const Geometry& geometry,
                      const QFont& base, double shownArc, qreal devicePixelRatio);

    static constexpr int spacing = 4;
    static constexpr int percentMinimumWidth = 30;
};
