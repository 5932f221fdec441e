#pragma once

#include <QPointF>

// The zoom and pan of the photo in the inline viewer, as plain state with the rules that
// change it. A pinch or a drag under way is kept apart from the settled values, so the
// end of a gesture can limit the result without the gesture itself jumping.
struct ViewerZoom {
    static constexpr double minimumZoom = 1;
    static constexpr double maximumZoom = 5;
    // Scroll-wheel panning: offset per unit of scroll delta, and the bound per zoom step.
    static constexpr double scrollPanFactor = 2;
    static constexpr double scrollPanLimitPerZoomStep = 300;

    double currentZoom = 0; // added by a pinch under way
    double totalZoom = 1;   // settled, 1 to 5
    QPointF currentPan;     // a drag under way, in device-independent pixels
    QPointF totalPan;       // settled offset

    double shownScale() const { return totalZoom + currentZoom; }
    QPointF shownOffset() const { return totalPan + currentPan; }

    // A pinch reports its magnification (1 = unchanged) while it runs and when it ends.
    void pinchChanged(double magnification);
    void pinchEnded(double magnification);
    // A drag reports its translation from where it started; it pans only while zoomed.
    void dragChanged(QPointF translation);
    void dragEnded(double availableWidth);
    // A scroll-wheel event while zoomed moves the settled offset against its delta.
    void scrollPan(QPointF delta);
    void reset();

    bool operator==(const ViewerZoom&) const = default;
};
