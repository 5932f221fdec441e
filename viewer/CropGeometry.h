#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <array>

// The rules of the crop editor's rectangle. A crop rectangle holds fractions of the drawn
// picture's width (x, width) and height (y, height), origin at the top left, y downwards;
// drag offsets arrive as fractions of the same size.
namespace CropGeometry {

// The eight handles of the rectangle, in drawing order.
enum class ResizeHandle { topLeft, topRight, bottomLeft, bottomRight, top, bottom, left, right };
inline constexpr std::array<ResizeHandle, 8> allHandles{
    ResizeHandle::topLeft,     ResizeHandle::topRight, ResizeHandle::bottomLeft,
    ResizeHandle::bottomRight, ResizeHandle::top,      ResizeHandle::bottom,
    ResizeHandle::left,        ResizeHandle::right};

// Where every new editor starts, and what "reset" returns to.
inline const QRectF initialCropRect(0.1, 0.1, 0.8, 0.8);
inline constexpr double minimumSize = 0.05;

// Finite, at least (almost) the minimum size and inside the picture, with a little slack
// for rounding.
bool isValidCropRect(const QRectF& rect);

// `original` shifted by the offset, stopped flush against the picture's edges; its size
// never changes.
QRectF movedCropRect(const QRectF& original, double dx, double dy);

// `original` with the edges that `handle` drags moved by the offset: an edge stops at the
// picture's border and never comes closer than the minimum size to the opposite edge.
QRectF resizedCropRect(const QRectF& original, ResizeHandle handle, double dx, double dy);

// The handle's point on a rectangle given in points.
QPointF handleCentre(const QRectF& rectInPoints, ResizeHandle handle);

// The normalised rectangle in points of a picture drawn at `frame`.
QRectF toPoints(const QRectF& normalised, const QRectF& frame);

} // namespace CropGeometry
