/*
 * Pure functions that move, resize, check and place the crop rectangle in fractions of the
 * picture. A resize maps the handle to the edge it drags on each axis (low is left or top, high is
 * right or bottom, none stays put). It moves each axis separately with moveEdge, then clamps the
 * result to the picture and the minimum size. The overlay passes offsets measured from the drag's
 * start and keeps the result only if isValidCropRect accepts it.
 */
#include "viewer/CropGeometry.h"

#include <algorithm>
#include <cmath>

namespace CropGeometry {

namespace {

enum class Edge { none, low, high };

struct HandleEdges {
    Edge horizontal;
    Edge vertical;
};

HandleEdges edgesOf(ResizeHandle handle)
{
    switch (handle) {
    case ResizeHandle::topLeft:
        return {Edge::low, Edge::low};
    case ResizeHandle::topRight:
        return {Edge::high, Edge::low};
    case ResizeHandle::bottomLeft:
        return {Edge::low, Edge::high};
    case ResizeHandle::bottomRight:
        return {Edge::high, Edge::high};
    case ResizeHandle::top:
        return {Edge::none, Edge::low};
    case ResizeHandle::bottom:
        return {Edge::none, Edge::high};
    case ResizeHandle::left:
        return {Edge::low, Edge::none};
    case ResizeHandle::right:
        return {Edge::high, Edge::none};
    }
    return {Edge::none, Edge::none};
}

// Moves one edge of the span [origin, origin + length] by `delta`. The low edge stops at 0
// and the minimum size short of the high edge; the high edge stops at 1 and leaves its
// lower bound to the final clamp. std::min/std::max keep a NaN offset, which the validity
// test then rejects.
void moveEdge(Edge edge, double delta, double& origin, double& length)
{
    if (edge == Edge::low) {
        // For example, origin 0.1, length 0.8 and delta −0.3 give min(−0.3, 0.75) = −0.3, then
        // max(−0.3, −0.1) = −0.1, so the edge stops at 0 with length 0.9.
        const double d = std::max(std::min(delta, length - minimumSize), -origin);
        origin += d;
        length -= d;
    } else if (edge == Edge::high) {
        // For example, origin 0.1, length 0.8 and delta 0.3 add min(0.3, 0.1), so the edge lands
        // on 1. A negative delta is not bounded here and may leave the length below the minimum.
        length += std::min(delta, 1 - origin - length);
    }
}

} // namespace

bool isValidCropRect(const QRectF& rect)
{
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) &&
           w >= 0.049 && h >= 0.049 && x >= -0.001 && y >= -0.001 && x + w <= 1.001 &&
           y + h <= 1.001;
}

QRectF movedCropRect(const QRectF& original, double dx, double dy)
{
    const double x = original.x(), y = original.y(), w = original.width(), h = original.height();
    // The offset is clamped so that both edges stay within [0, 1]: x 0.1, width 0.8 and dx 0.5
    // give x 0.2.
    const double nx = std::max(std::min(dx, 1 - (x + w)), -x);
    const double ny = std::max(std::min(dy, 1 - (y + h)), -y);
    return QRectF(x + nx, y + ny, w, h);
}

QRectF resizedCropRect(const QRectF& original, ResizeHandle handle, double dx, double dy)
{
    double x = original.x(), y = original.y(), w = original.width(), h = original.height();
    const HandleEdges edges = edgesOf(handle);
    moveEdge(edges.horizontal, dx, x, w);
    moveEdge(edges.vertical, dy, y, h);
    // x and y stop at 0.95 so that a rectangle of minimum size still fits. The size is then cut to
    // what lies past the origin, and raised to the minimum, which wins. A high edge dragged past
    // its opposite edge gives width 0.05.
    x = std::max(std::min(x, 0.95), 0.0);
    y = std::max(std::min(y, 0.95), 0.0);
    w = std::max(std::min(w, 1 - x), minimumSize);
    h = std::max(std::min(h, 1 - y), minimumSize);
    return QRectF(x, y, w, h);
}

QPointF handleCentre(const QRectF& r, ResizeHandle handle)
{
    const QPointF mid = r.center();
    switch (handle) {
    case ResizeHandle::topLeft:
        return r.topLeft();
    case ResizeHandle::topRight:
        return QPointF(r.right(), r.top());
    case ResizeHandle::bottomLeft:
        return QPointF(r.left(), r.bottom());
    case ResizeHandle::bottomRight:
        return QPointF(r.right(), r.bottom());
    case ResizeHandle::top:
        return QPointF(mid.x(), r.top());
    case ResizeHandle::bottom:
        return QPointF(mid.x(), r.bottom());
    case ResizeHandle::left:
        return QPointF(r.left(), mid.y());
    case ResizeHandle::right:
        return QPointF(r.right(), mid.y());
    }
    return mid;
}

QRectF toPoints(const QRectF& normalised, const QRectF& frame)
{
    // Frame (100, 50, 400, 300) and normalised (0.1, 0.1, 0.8, 0.8) give (140, 80, 320, 240).
    return QRectF(frame.x() + normalised.x() * frame.width(),
                  frame.y() + normalised.y() * frame.height(), normalised.width() * frame.width(),
                  normalised.height() * frame.height());
}

} // namespace CropGeometry
