/*
 * Implements the viewer's photo widget. Gestures and the reset animation change the zoom state and
 * repaint at once, while a single-shot settle timer later calls sharpen, which renders the visible
 * part of the image at screen resolution on a worker thread. Painting draws that render, the copy,
 * stretched to where its source lies now, and samples the full image only where the copy does not
 * reach. setImage and setLargerImage drop every request still out through m_copies, so only a
 * render asked for after the change can replace the copy.
 */
#include "viewer/ZoomableImageView.h"

#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "viewer/PhotoGeometry.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

namespace {

// The ease-in-out timing curve: control points (0.42, 0) and (0.58, 1).
QEasingCurve easeInOut()
{
    // One cubic segment from (0, 0) to (1, 1); the two control points make the start and the end
    // slow.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace

ZoomableImageView::ZoomableImageView(QWidget* parent) : QWidget(parent)
{
    // Pinches then arrive as native gesture events, which event() handles.
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setFocusPolicy(Qt::NoFocus);
    m_resetAnimation.setStartValue(0.0);
    m_resetAnimation.setEndValue(1.0);
    m_resetAnimation.setDuration(resetAnimationMs);
    m_resetAnimation.setEasingCurve(easeInOut());
    // Each animation step repaints; drawnScale and drawnOffset read the animation's current value
    // while painting.
    connect(&m_resetAnimation, &QVariantAnimation::valueChanged, this,
            qOverload<>(&QWidget::update));
    // sharpen refuses to run while the animation runs, so once it finishes the copy is made sharp
    // without waiting.
    connect(&m_resetAnimation, &QVariantAnimation::finished, this, [this] { scheduleSharpen(0); });
    m_settleTimer.setSingleShot(true);
    // Starting the timer again restarts it, so a stream of changes leads to one sharpen after the
    // last of them.
    connect(&m_settleTimer, &QTimer::timeout, this, &ZoomableImageView::sharpen);
}

ZoomableImageView::~ZoomableImageView() = default;

void ZoomableImageView::setImage(const QImage& image)
{
    m_image = image;
    // The copy holds pixels of the previous picture; paint samples m_image until sharpen delivers
    // a new copy.
    m_copy = QImage();
    m_copySource = QRect();
    m_copyIsCoarse = false;
    m_copies.dropAll();
    update();
    // Even a zero delay goes through the timer, so sharpen runs only after the current event has
    // returned.
    scheduleSharpen(0);
}

void ZoomableImageView::setLargerImage(const QImage& image)
{
    // Without an old image, a copy and its source there is nothing to carry over, so this is a
    // plain setImage.
    if (m_image.isNull() || image.isNull() || m_copy.isNull() || m_copySource.isEmpty()) {
        setImage(image);
        return;
    }
    // A copy with more pixels than its source was stretched, not sharp, at the new size.
    const bool stretched =
        m_copy.width() > m_copySource.width() || m_copy.height() > m_copySource.height();
    // Maps the copy's source into the new image's pixels. Old width 1000, new 4000, source columns
    // 100 to 299: left becomes 400, the exclusive edge (299 + 1) × 4 = 1200 gives right 1199, so
    // the width goes from 200 to exactly 800.
    const double toNewX = double(image.width()) / m_image.width();
    const double toNewY = double(image.height()) / m_image.height();
    const QPoint topLeft(qRound(m_copySource.left() * toNewX), qRound(m_copySource.top() * toNewY));
    const QPoint bottomRight(qRound((m_copySource.right() + 1) * toNewX),
                             qRound((m_copySource.bottom() + 1) * toNewY));
    m_copySource = QRect(topLeft, bottomRight - QPoint(1, 1));
    m_image = image;
    // Only a stretched copy is marked coarse; an unstretched one can still match the new source
    // and pixel size, and sharpen then keeps it without rendering.
    m_copyIsCoarse = stretched;
    // A render from the reduced picture still under way is of no use any more.
    m_copies.dropAll();
    update();
    scheduleSharpen(0);
}

void ZoomableImageView::resetZoom()
{
    stopResetAnimation();
    m_zoom.reset();
    zoomStateChanged();
}

void ZoomableImageView::resetZoomAnimated()
{
    // Captures what is drawn now, including a reset animation already under way, so starting again
    // continues from the picture on screen.
    const Transform from{drawnScale(), drawnOffset()};
    // The state is reset before the animation starts, so it runs from `from` towards scale 1 and
    // no offset.
    m_zoom.reset();
    m_animationFrom = from;
    m_resetAnimation.stop();
    // Stop and start rewind the animation to its start value 0.
    m_resetAnimation.start();
    update();
}

void ZoomableImageView::stopResetAnimation()
{
    if (m_resetAnimation.state() == QAbstractAnimation::Running)
        m_resetAnimation.stop();
}

void ZoomableImageView::scrollPan(QPointF delta)
{
    stopResetAnimation();
    m_zoom.scrollPan(delta);
    zoomStateChanged();
}

bool ZoomableImageView::isResetAnimating() const
{
    return m_resetAnimation.state() == QAbstractAnimation::Running;
}

double ZoomableImageView::drawnScale() const
{
    if (!isResetAnimating())
        return m_zoom.shownScale();
    const double t = m_resetAnimation.currentValue().toDouble();
    // The eased value t runs from 0 to 1: from scale 3 towards 1, t = 0.5 draws scale 2.
    return m_animationFrom.scale + (m_zoom.shownScale() - m_animationFrom.scale) * t;
}

QPointF ZoomableImageView::drawnOffset() const
{
    if (!isResetAnimating())
        return m_zoom.shownOffset();
    const double t = m_resetAnimation.currentValue().toDouble();
    return m_animationFrom.offset + (m_zoom.shownOffset() - m_animationFrom.offset) * t;
}

bool ZoomableImageView::isGestureRunning() const
{
    // A running gesture keeps sharpen from rendering and makes isSharp false.
    return m_pinching || m_dragging || isResetAnimating();
}

void ZoomableImageView::zoomStateChanged()
{
    update();
    // Each change restarts the 120 ms wait, so sharpening follows the last change.
    scheduleSharpen(settleDelayMs);
}

// ---- Gestures ----

bool ZoomableImageView::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        nativeGesture(static_cast<QNativeGestureEvent*>(event));
        // Native gestures are consumed here and never reach QWidget::event.
        return true;
    }
    return QWidget::event(event);
}

void ZoomableImageView::nativeGesture(QNativeGestureEvent* event)
{
    switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
        m_pinching = true;
        m_pinchRecognised = false;
        m_pinchValue = 0;
        break;
    case Qt::ZoomNativeGesture:
        if (!m_pinching) { // a touchpad that sends no begin
            m_pinching = true;
            m_pinchRecognised = false;
            m_pinchValue = 0;
        }
        // Event values are increments; their sum is the change since the gesture began: 0.2 then
        // 0.3 give 0.5, a magnification of 1.5.
        m_pinchValue += event->value();
        // The pinch counts once the scale has changed by at least 1 %.
        if (!m_pinchRecognised && qAbs(m_pinchValue) < pinchMinimumScaleChange)
            break;
        // The first recognised step stops a reset animation, so the pinch is not drawn against an
        // animated transform.
        if (!m_pinchRecognised)
            stopResetAnimation();
        m_pinchRecognised = true;
        // Only a redraw while pinching; the settle timer is scheduled when the pinch ends.
        m_zoom.pinchChanged(m_pinchValue + 1);
        update();
        break;
    case Qt::EndNativeGesture:
        // A pinch that never passed 1 % ends without changing the zoom.
        if (m_pinching && m_pinchRecognised) {
            m_pinching = false;
            pinchEnded(m_pinchValue + 1);
        }
        m_pinching = false;
        m_pinchRecognised = false;
        m_pinchValue = 0;
        break;
    default:
        break;
    }
    event->accept();
}

void ZoomableImageView::pinchEnded(double magnification)
{
    stopResetAnimation();
    m_zoom.pinchEnded(magnification);
    zoomStateChanged();
}

void ZoomableImageView::wheelEvent(QWheelEvent* event)
{
    // A mouse has no pinch: Ctrl and the wheel stand in for it, one finished pinch a notch.
    if (!(event->modifiers() & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    // 120 units is one standard wheel notch. Partial deltas accumulate: four events of 30 make one
    // notch, each zooming by 1.25 or by 1 / 1.25 = 0.8, clamped by ViewerZoom.
    m_ctrlWheelRemainder += event->angleDelta().y();
    while (qAbs(m_ctrlWheelRemainder) >= 120) {
        const bool in = m_ctrlWheelRemainder > 0;
        // Moves the remainder towards zero, keeping the sign of what is left over.
        m_ctrlWheelRemainder += in ? -120 : 120;
        pinchEnded(in ? ctrlWheelMagnification : 1 / ctrlWheelMagnification);
    }
    event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A press only arms a drag; the drag starts once the pointer has moved far enough.
    m_pressed = true;
    m_dragging = false;
    m_pressPosition = event->position();
    event->accept();
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    const QPointF translation = event->position() - m_pressPosition;
    // Moves shorter than 10 pixels are ignored, so a click or the first press of a double click
    // does not drag; a move of (6, 8) is exactly 10 and counts.
    if (!m_dragging && std::hypot(translation.x(), translation.y()) < dragMinimumDistance)
        return;
    if (!m_dragging)
        stopResetAnimation();
    // Set even when not zoomed, which holds sharpen back until release.
    m_dragging = true;
    // At scale 1 a drag pans nothing.
    if (m_zoom.totalZoom > 1) {
        m_zoom.dragChanged(translation);
        update();
    }
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    if (m_dragging) {
        m_dragging = false;
        // The widget's width bounds the pan on both axes.
        m_zoom.dragEnded(width());
        zoomStateChanged();
    }
}

void ZoomableImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Clears the press so a move right after the double click does not start a drag.
    m_pressed = false;
    m_dragging = false;
    resetZoomAnimated();
}

// ---- Drawing ----

QRectF ZoomableImageView::shownRect() const
{
    // Built from the drawn scale and offset, so it follows the reset animation.
    return PhotoGeometry::shownRect(m_image.size(), size(), drawnScale(), drawnOffset());
}

void ZoomableImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new size changes the visible part and the copy's pixel size.
    scheduleSharpen(settleDelayMs);
}

void ZoomableImageView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    const QRectF shown = shownRect();
    const QRectF visible = shown.intersected(QRectF(rect()));
    if (visible.isEmpty())
        return;
    QPainter painter(this);
    // View pixels per image pixel: a 4000-pixel-wide image shown 800 wide gives 0.2.
    const double toView = shown.width() / m_image.width();
    // Places the copy where its source lies now: source left 1000 at 0.2 lands 200 pixels right of
    // the shown image's left edge.
    const QRectF copyTarget(shown.topLeft() + QPointF(m_copySource.topLeft()) * toView,
                            QSizeF(m_copySource.size()) * toView);
    // One pixel of slack lets a copy whose source was rounded to whole image pixels still count as
    // covering.
    const bool copyCovers = !m_copy.isNull() && copyTarget.adjusted(-1, -1, 1, 1).contains(visible);
    if (!copyCovers && m_image.depth() >= 8 && m_image.format() != QImage::Format_Indexed8) {
        // Until the copy catches up, sample the full image for the uncovered part: the cost
        // follows the screen area, not the photo's size.
        const QRectF source((visible.topLeft() - shown.topLeft()) / toView,
                            visible.size() / toView);
        painter.drawImage(visible, m_image, source);
    }
    if (!m_copy.isNull()) {
        // Stretched while something moves; drawn pixel for pixel once it is sharp again.
        painter.drawImage(copyTarget, m_copy);
    }
}

QRect ZoomableImageView::wantedSource() const
{
    return PhotoGeometry::sourceRectFor(shownRect(), m_image.size(), QRectF(rect()));
}

QSize ZoomableImageView::wantedCopySize(QRect source) const
{
    const QRectF shown = shownRect();
    if (shown.isEmpty())
        return {};
    // Image pixels to device pixels: a 4000-wide image shown 800 wide at ratio 2 gives 0.4, so a
    // 1000-pixel-wide source asks for a 400-pixel copy.
    const double toPixels = shown.width() / m_image.width() * devicePixelRatioF();
    // At least 1 pixel per side, so a sliver of source never asks for an empty copy.
    return QSize(qMax(1, qRound(source.width() * toPixels)),
                 qMax(1, qRound(source.height() * toPixels)));
}

bool ZoomableImageView::isSharp() const
{
    if (m_image.isNull() || m_copy.isNull() || isGestureRunning())
        return false;
    const QRect source = wantedSource();
    // Sharp means not coarse, the exact wanted source, and the exact wanted pixel size.
    return !m_copyIsCoarse && source == m_copySource && wantedCopySize(source) == m_copy.size();
}

void ZoomableImageView::scheduleSharpen(int delayMs)
{
    m_settleTimer.start(delayMs);
}

void ZoomableImageView::sharpen()
{
    // While hidden nothing is rendered; showEvent schedules the sharpen again.
    if (m_image.isNull() || isGestureRunning() || !isVisible())
        return;
    const QRect source = wantedSource();
    const QSize target = wantedCopySize(source);
    if (source.isEmpty() || target.isEmpty())
        return;
    // The copy already matches; rendering it again would change nothing.
    if (!m_copyIsCoarse && source == m_copySource && target == m_copy.size())
        return;
    // The ticket is taken before the job starts; a later ask or dropAll makes it stale.
    const orv::LatestAnswer::Ticket copy = m_copies.ask();
    // The previous render is of no use any more: if it has not started yet, it never runs.
    if (!m_copyJob.isFinished())
        m_copyJob.cancel();
    m_copyJob = m_work.run(orv::Qos::UserInitiated,
                           [image = m_image, source, target](orv::OwnedWork::Stopping) {
                               return PhotoGeometry::renderRegion(image, source, target);
                           });
    orv::continueOn(m_copyJob, this, [this, copy, source](const QImage& rendered) {
        // A render whose ticket m_copies no longer takes is thrown away.
        if (!m_copies.take(copy))
            return;
        m_copy = rendered;
        // A null render leaves no source, and paint falls back to the full image.
        m_copySource = m_copy.isNull() ? QRect() : source;
        m_copyIsCoarse = false;
        update();
    });
}

void ZoomableImageView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A sharpen refused while hidden runs now.
    scheduleSharpen(0);
}
