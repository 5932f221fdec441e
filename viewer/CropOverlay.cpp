/*
 * Paints the crop rectangle over the picture and turns left-button drags into moves or resizes of
 * the shared CropEditorState. A press picks a target with hitTest, and one point of travel turns
 * it into a drag. Each later move builds a candidate from the rectangle as it was when the drag
 * began plus the offset since then. commitOrRevert then stores the candidate or restores the last
 * valid rectangle. The state changes at once, while m_shownRect, the rectangle that is painted,
 * follows it through m_rectAnimation; a separate animation grows the dragged handle.
 */
#include "viewer/CropOverlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

using CropGeometry::ResizeHandle;

namespace {

// A critically damped spring that settles in about its response time.
constexpr qreal springResponse = 0.15;
constexpr int springDurationMs = 600;

qreal springProgress(qreal progress)
{
    // omega is 2π/0.15 ≈ 41.9 and t is progress × 0.6 s. At progress 0.25, omega·t ≈ 6.28, giving
    // 1 − 7.28·e^−6.28 ≈ 0.986. The early return makes the curve end at exactly 1.
    const qreal omega = 2 * std::numbers::pi / springResponse;
    const qreal t = progress * springDurationMs / 1000.0;
    if (progress >= 1)
        return 1;
    return 1 - (1 + omega * t) * std::exp(-omega * t);
}

} // namespace

CropOverlay::CropOverlay(CropEditorState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setAttribute(Qt::WA_NoSystemBackground);
    m_scaleAnimation.setDuration(100);
    m_scaleAnimation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toReal();
        update();
    });
    // The handle is forgotten only after it has eased back to 1; a grow that ends at 1.2 keeps it
    // scaled.
    connect(&m_scaleAnimation, &QVariantAnimation::finished, this, [this] {
        if (m_scale == 1.0)
            m_scaledHandle.reset();
    });
    m_shownRect = m_state.cropRect;
    connect(&m_rectAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shownRect = v.toRectF();
        update();
    });
}

void CropOverlay::showCropRectAtOnce()
{
    m_rectAnimation.stop();
    m_shownRect = m_state.cropRect;
    update();
}

void CropOverlay::animateShownRect(const QRectF& target, Easing easing)
{
    m_rectAnimation.stop();
    // No animation is needed when the drawing already matches the target, but a repaint is still
    // asked for.
    if (m_shownRect == target) {
        update();
        return;
    }
    if (easing == Easing::spring) {
        QEasingCurve curve;
        curve.setCustomType(springProgress);
        m_rectAnimation.setEasingCurve(curve);
        m_rectAnimation.setDuration(springDurationMs);
    } else {
        m_rectAnimation.setEasingCurve(QEasingCurve::OutQuad);
        m_rectAnimation.setDuration(100);
    }
    m_rectAnimation.setStartValue(m_shownRect);
    m_rectAnimation.setEndValue(target);
    m_rectAnimation.start();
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
    // Nothing is drawn until setImageFrame has given a non-empty picture frame.
    if (m_imageFrame.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF crop = CropGeometry::toPoints(m_shownRect, m_imageFrame);

    // With the odd-even rule, the crop rectangle cuts a hole in the frame, so only the
    // surroundings are darkened.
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
        // A handle has radius 6, or 7.2 at the dragged scale of 1.2.
        const qreal radius = handleSize * handleScale(handle) / 2;
        painter.drawEllipse(CropGeometry::handleCentre(crop, handle), radius, radius);
    }
}

CropOverlay::Target CropOverlay::hitTest(const QPointF& point, ResizeHandle* handle) const
{
    // The move area lies above the handles: a handle resizes only from the part of its
    // circle outside the rectangle. Later handles are drawn above earlier ones, so they are
    // asked first.
    if (cropRectInPoints().contains(point))
        return Target::move;
    // The loop walks the handles in reverse so that the topmost drawn handle wins where circles
    // overlap.
    for (auto it = CropGeometry::allHandles.rbegin(); it != CropGeometry::allHandles.rend(); ++it) {
        const QPointF offset = point - handleCentre(*it);
        if (std::hypot(offset.x(), offset.y()) <= handleSize * handleScale(*it) / 2) {
            *handle = *it;
            return Target::handle;
        }
    }
    return Target::none;
}

void CropOverlay::mousePressEvent(QMouseEvent* event)
{
    // A press while a drag is being followed, or with another button, is ignored, so the current
    // drag carries on.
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
        // Under one point of travel the press is still a click, and the rectangle stays unchanged.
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
    // A click that never became a drag touches neither the state nor the handle scale.
    if (m_recognised)
        endDrag();
    m_target = Target::none;
    m_recognised = false;
}

void CropOverlay::moveCropRect(const QPointF& start, const QPointF& location)
{
    // The first move of a drag records the press point and the current rectangle. Every later
    // candidate is built from these, so errors from earlier moves do not add up.
    if (!m_state.isDragging) {
        m_state.isDragging = true;
        m_state.dragStart = start;
        m_state.originalCropRect = m_state.cropRect;
        m_lastValidRect = m_state.cropRect;
    }
    const QPointF d = location - m_state.dragStart;
    // The rectangle holds still until the press has moved 2 points on some axis. Dividing by the
    // frame turns points into fractions, so 40 points over a 400-point frame is 0.1.
    if (std::abs(d.x()) < dragThreshold && std::abs(d.y()) < dragThreshold)
        return;
    commitOrRevert(CropGeometry::movedCropRect(
        m_state.originalCropRect, d.x() / m_imageFrame.width(), d.y() / m_imageFrame.height()));
}

void CropOverlay::resizeCropRect(ResizeHandle handle, const QPointF& start, const QPointF& location)
{
    // A change of handle marks the start of a resize, which also starts the grab to 1.2.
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
        // The handle recorded as scaled shrinks back to 1, after which the scale animation's
        // finished slot clears it.
        animateHandleScale(m_scaledHandle, 1.0);
    }
    m_lastValidRect = m_state.cropRect;
}

// The rectangle itself changes at once; only its drawing eases towards it.
void CropOverlay::commitOrRevert(const QRectF& candidate)
{
    if (CropGeometry::isValidCropRect(candidate)) {
        m_lastValidRect = candidate;
        m_state.cropRect = candidate;
        animateShownRect(candidate, Easing::spring);
    } else {
        // A refused candidate puts back the last accepted rectangle, and the drawing eases there
        // over 100 ms from wherever it was shown.
        m_state.cropRect = m_lastValidRect;
        animateShownRect(m_lastValidRect, Easing::easeOut);
    }
    update();
}

void CropOverlay::animateHandleScale(std::optional<ResizeHandle> handle, qreal target)
{
    m_scaleAnimation.stop();
    // When a different handle starts to grow, it starts from 1 instead of the previous handle's
    // scale.
    if (handle != m_scaledHandle)
        m_scale = 1.0;
    m_scaledHandle = handle;
    m_scaleAnimation.setStartValue(m_scale);
    m_scaleAnimation.setEndValue(target);
    m_scaleAnimation.start();
}
