#pragma once

#include "platform/OwnedWork.h"
#include "viewer/ViewerZoom.h"

#include <QFuture>
#include <QImage>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class QNativeGestureEvent;

// The photo of the inline viewer: fitted into the view, zoomed with a pinch (Ctrl+wheel on
// a mouse), panned by dragging while zoomed, and reset by a double click.
//
// Drawing never scales the full image on every paint. The view keeps one screen-sized copy
// of the part of the photo it shows; while a gesture runs that copy is drawn stretched (and
// the full image, sampled without smoothing, fills what the copy does not cover), and once
// the view has been still for a moment the copy is made again, sharp, from the full image
// on a worker thread. GUI thread only.
class ZoomableImageView : public QWidget {
    Q_OBJECT

public:
    static constexpr int dragMinimumDistance = 10;
    static constexpr double pinchMinimumScaleChange = 0.01;
    static constexpr double ctrlWheelMagnification = 1.25;
    static constexpr int resetAnimationMs = 300;
    // How long the view must be still before the shown part is made sharp again.
    static constexpr int settleDelayMs = 120;

    explicit ZoomableImageView(QWidget* parent = nullptr);
    ~ZoomableImageView() override;

    // Shows another picture (or the same one reloaded) and keeps the zoom as it is.
    void setImage(const QImage& image);
    // The same picture at a higher resolution, replacing a reduced decode: the shown copy
    // stays on screen, and is made again from `image` only where the reduced picture had
    // fewer pixels than the screen shows.
    void setLargerImage(const QImage& image);
    const QImage& image() const { return m_image; }

    const ViewerZoom& zoom() const { return m_zoom; }
    // Back to scale 1 without an offset, at once or drawn over 0.3 s with ease-in-out.
    void resetZoom();
    void resetZoomAnimated();
    void scrollPan(QPointF delta);

    // What is drawn now: the zoom state, or on the way to it while the reset animates.
    double drawnScale() const;
    QPointF drawnOffset() const;
    bool isResetAnimating() const;
    const QVariantAnimation& resetAnimation() const { return m_resetAnimation; }

    // The screen-sized copy: its size in pixels and the part of the photo it holds.
    QSize screenCopySize() const { return m_copy.size(); }
    QRect screenCopySource() const { return m_copySource; }
    // True once the copy shows exactly what is on screen, sharp.
    bool isSharp() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Transform {
        double scale = 1;
        QPointF offset;
    };
    void nativeGesture(QNativeGestureEvent* event);
    void pinchEnded(double magnification);
    void stopResetAnimation();
    // Redraws and, once things are still, makes the copy sharp again.
    void zoomStateChanged();
    void scheduleSharpen(int delayMs);
    void sharpen();
    // Where the shown part of the photo should be copied from, and at what pixel size.
    QRect wantedSource() const;
    QSize wantedCopySize(QRect source) const;
    QRectF shownRect() const;
    bool isGestureRunning() const;

    QImage m_image;
    ViewerZoom m_zoom;

    // Pinch under way: accumulated value since the gesture began.
    bool m_pinching = false;
    bool m_pinchRecognised = false;
    double m_pinchValue = 0;
    int m_ctrlWheelRemainder = 0;

    // Drag under way.
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_pressPosition;

    QVariantAnimation m_resetAnimation;
    Transform m_animationFrom;

    QImage m_copy;
    QRect m_copySource;
    // The copy was stretched from a reduced picture that a larger one has replaced.
    bool m_copyIsCoarse = false;
    QTimer m_settleTimer;
    // The render under way, cancelled when a newer one is asked for; only the answer to the
    // newest request, made from the image shown now, replaces the copy.
    QFuture<QImage> m_copyJob;
    orv::LatestAnswer m_copies;
    // The sharp renders; last, so they end before the rest goes.
    orv::OwnedWork m_work;
};
