/*
 * Applies gesture events to the zoom state. Changes under way go into currentZoom and currentPan;
 * each end call folds them into totalZoom and totalPan and clamps the result, so a gesture must
 * finish through its end call.
 */
#include "viewer/ViewerZoom.h"

#include <QtGlobal>

void ViewerZoom::pinchChanged(double magnification)
{
    // Nothing limits the scale while the fingers move; only the settled result is bounded.
    currentZoom = magnification - 1;
}

void ViewerZoom::pinchEnded(double magnification)
{
    // Settled zoom multiplies: 2 × 1.5 gives 3; 2 × 3 = 6 clamps to 5.
    totalZoom = qBound(minimumZoom, magnification * totalZoom, maximumZoom);
    currentZoom = 0;
    if (totalZoom == 1) {
        totalPan = {};
        currentPan = {};
    }
}

void ViewerZoom::dragChanged(QPointF translation)
{
    if (totalZoom > 1)
        currentPan = translation;
}

void ViewerZoom::dragEnded(double availableWidth)
{
    if (totalZoom <= 1)
        return;
    totalPan += currentPan;
    currentPan = {};
    // Both axes take their bound from the width.
    const double m = availableWidth * (totalZoom - 1) * 0.5;
    totalPan.setX(qBound(-m, totalPan.x(), m));
    totalPan.setY(qBound(-m, totalPan.y(), m));
}

void ViewerZoom::scrollPan(QPointF delta)
{
    totalPan.rx() -= scrollPanFactor * delta.x();
    totalPan.ry() -= scrollPanFactor * delta.y();
    // At zoom 2 the bound is ±300; at zoom 1 it is 0, which pins the offset at zero.
    const double limit = (totalZoom - 1) * scrollPanLimitPerZoomStep;
    totalPan.setX(qBound(-limit, totalPan.x(), limit));
    totalPan.setY(qBound(-limit, totalPan.y(), limit));
}

void ViewerZoom::reset()
{
    currentZoom = 0;
    totalZoom = 1;
    currentPan = {};
    totalPan = {};
}
