#include "viewer/CropOverlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

using CropGeometry::ResizeHandle;

CropOverlay::CropOverlay(CropEditorState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setAttribute(Qt::WA_NoSystemBackground);
    m_scaleAnimation.setDuration(100);
    m_scaleAnimation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toReal();
        update();
    });
    connect(&m_scaleAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_scale == 1.0)
            m_scaledHandle.reset();
    });
}

void CropOverlay::setImageFrame(const QRectF& frame)
{
    m_imageFrame = frame;
    update();
}

QRectF CropOverlay::cropRectInPoints() const
{
    return CropGeometry::toPoints(m_state.cropRect, m_imageFrame);
}

QPointF CropOverlay::handleCentre(ResizeHandle handle) const
{
    return CropGeometry::handleCentre(cropRectInPoints(), handle);
}

qreal CropOverlay::handleScale(ResizeHandle handle) const
{
    return m_scaledHandle == handle ? m_scale : 1.0;
}

void CropOverlay::paintEvent(QPaintEvent*)
{
    if (m_imageFrame.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF crop = cropRectInPoints();

    QPainterPath dimming;
    dimming.setFillRule(Qt::OddEvenFill);
    dimming.addRect(m_imageFrame);
    dimming.addRect(crop);
    painter.fillPath(dimming, QColor(0, 0, 0, 128));

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, borderWidth));
    painter.drawRect(crop);

    painter.setPen(QPen(QColor(255, 255, 255, 128), 1));
    for (int i = 1; i <= 2; ++i) {
        const qreal x = crop.left() + crop.width() * i / 3;
        const qreal y = crop.top() + crop.height() * i / 3;
        painter.drawLine(QPointF(x, crop.top()), QPointF(x, crop.bottom()));
        painter.drawLine(QPointF(crop.left(), y), QPointF(crop.right(), y));
    }

    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    for (ResizeHandle handle : CropGeometry::allHandles) {
        const qreal radius = handleSize * handleScale(handle) / 2;
        painter.drawEllipse(handleCentre(handle), radius, radius);
    }
}

CropOverlay::Target CropOverlay::hitTest(const QPointF& point, ResizeHandle* handle) const
{
    // A handle takes every press on the circle the user sees, also where the circle lies
    // over the rectangle. Later handles are drawn above earlier ones, so they are asked first.
    for (auto it = CropGeometry::allHandles.rbegin(); it != CropGeometry::allHandles.rend(); ++it) {
        const QPointF offset = point - handleCentre(*it);
        if (std::hypot(offset.x(), offset.y()) <= handleSize * handleScale(*it) / 2) {
            *handle = *it;
            return Target::handle;
        }
    }
    if (cropRectInPoints().contains(point))
        return Target::move;
    return Target::none;
}

void CropOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_target != Target::none) {
        event->ignore();
        return;
    }
    m_target = hitTest(event->position(), &m_pressedHandle);
    m_pressPoint = event->position();
    m_recognised = false;
    if (m_target == Target::none)
        event->ignore();
}

void CropOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (m_target == Target::none)
        return;
    const QPointF location = event->position();
    if (!m_recognised) {
        const QPointF moved = location - m_pressPoint;
        if (std::hypot(moved.x(), moved.y()) < 1)
            return;
        m_recognised = true;
    }
    if (m_target == Target::move)
        moveCropRect(m_pressPoint, location);
    else
        resizeCropRect(m_pressedHandle, m_pressPoint, location);
}

void CropOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_target == Target::none || event->button() != Qt::LeftButton)
        return;
    if (m_recognised)
        endDrag();
    m_target = Target::none;
    m_recognised = false;
}

void CropOverlay::moveCropRect(const QPointF& start, const QPointF& location)
{
    if (!m_state.isDragging) {
        m_state.isDragging = true;
        m_state.dragStart = start;
        m_state.originalCropRect = m_state.cropRect;
        m_lastValidRect = m_state.cropRect;
    }
    const QPointF d = location - m_state.dragStart;
    if (std::abs(d.x()) < dragThreshold && std::abs(d.y()) < dragThreshold)
        return;
    commitOrRevert(CropGeometry::movedCropRect(
        m_state.originalCropRect, d.x() / m_imageFrame.width(), d.y() / m_imageFrame.height()));
}

void CropOverlay::resizeCropRect(ResizeHandle handle, const QPointF& start, const QPointF& location)
{
    if (m_state.resizeHandle != handle) {
        m_state.resizeHandle = handle;
        m_state.dragStart = start;
        m_state.originalCropRect = m_state.cropRect;
        m_lastValidRect = m_state.cropRect;
        animateHandleScale(handle, draggedHandleScale);
    }
    const QPointF d = location - m_state.dragStart;
    if (std::abs(d.x()) < dragThreshold && std::abs(d.y()) < dragThreshold)
        return;
    commitOrRevert(CropGeometry::resizedCropRect(m_state.originalCropRect, handle,
                                                 d.x() / m_imageFrame.width(),
                                                 d.y() / m_imageFrame.height()));
}

void CropOverlay::endDrag()
{
    if (m_target == Target::move) {
        m_state.isDragging = false;
    } else {
        m_state.resizeHandle.reset();
        animateHandleScale(m_scaledHandle, 1.0);
    }
    m_lastValidRect = m_state.cropRect;
}

// The rectangle follows the pointer without easing: a drag is precise only when what is
// drawn is exactly the rectangle that will be applied.
void CropOverlay::commitOrRevert(const QRectF& candidate)
{
    if (CropGeometry::isValidCropRect(candidate)) {
        m_lastValidRect = candidate;
        m_state.cropRect = candidate;
    } else {
        m_state.cropRect = m_lastValidRect;
    }
    update();
}

void CropOverlay::animateHandleScale(std::optional<ResizeHandle> handle, qreal target)
{
    m_scaleAnimation.stop();
    if (handle != m_scaledHandle)
        m_scale = 1.0;
    m_scaledHandle = handle;
    m_scaleAnimation.setStartValue(m_scale);
    m_scaleAnimation.setEndValue(target);
    m_scaleAnimation.start();
}
