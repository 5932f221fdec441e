#pragma once

#include "viewer/CropGeometry.h"

#include <QPointF>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

// The crop editor's rectangle and the drag under way. The editor owns it; its overlay
// changes it. Idle when neither `isDragging` nor `resizeHandle` is set.
struct CropEditorState {
    QRectF cropRect = CropGeometry::initialCropRect;
    bool isDragging = false; // a move drag is under way
    QPointF dragStart;       // where the current drag began, in points
    QRectF originalCropRect; // the rectangle when the current drag began
    std::optional<CropGeometry::ResizeHandle> resizeHandle; // the handle being dragged
};

// Drawn over the crop editor's picture: the dimmed surroundings of the crop rectangle, its
// border, the rule-of-thirds lines and eight handles. A drag inside the rectangle moves it,
// also where a handle's circle lies over it; a drag on the rest of a handle resizes it. The widget
// covers the whole editing area so that handles at the picture's border stay whole and can be
// grabbed; everything it draws and every offset refers to the drawn picture, `imageFrame`. GUI
// thread.
class CropOverlay : public QWidget {
    Q_OBJECT

public:
    using ResizeHandle = CropGeometry::ResizeHandle;

    static constexpr qreal handleSize = 12;
    static constexpr qreal borderWidth = 2;
    static constexpr qreal dragThreshold = 2;
    static constexpr qreal draggedHandleScale = 1.2;

    CropOverlay(CropEditorState& state, QWidget* parent = nullptr);

    // The drawn picture, in this widget's coordinates.
    void setImageFrame(const QRectF& frame);
    QRectF imageFrame() const { return m_imageFrame; }
    QSizeF imageSize() const { return m_imageFrame.size(); }

    // The crop rectangle and a handle's centre in this widget's coordinates. Presses are
    // taken against these.
    QRectF cropRectInPoints() const;
    QPointF handleCentre(ResizeHandle handle) const;
    // The rectangle as drawn right now, normalised: it follows a committed change with a
    // short critically damped spring, and eases back over 0.1 s after a refused one.
    QRectF shownCropRect() const { return m_shownRect; }
    // Draws the rectangle where it is now, without easing (after "重置").
    void showCropRectAtOnce();
    // The scale the handle is drawn at right now (it eases between 1 and 1.2).
    qreal handleScale(ResizeHandle handle) const;

    QRectF lastValidRect() const { return m_lastValidRect; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Target { none, move, handle };

    // What a press at `point` grabs: the rectangle lies above the handles.
    Target hitTest(const QPointF& point, ResizeHandle* handle) const;
    void moveCropRect(const QPointF& start, const QPointF& location);
    void resizeCropRect(ResizeHandle handle, const QPointF& start, const QPointF& location);
    void endDrag();
    void commitOrRevert(const QRectF& candidate);
    enum class Easing { spring, easeOut };
    void animateShownRect(const QRectF& target, Easing easing);
    void animateHandleScale(std::optional<ResizeHandle> handle, qreal target);

    CropEditorState& m_state;
    QRectF m_imageFrame;
    QRectF m_lastValidRect = CropGeometry::initialCropRect;

    // The press being followed; it becomes a drag after one point of movement.
    Target m_target = Target::none;
    ResizeHandle m_pressedHandle = ResizeHandle::topLeft;
    QPointF m_pressPoint;
    bool m_recognised = false;

    QRectF m_shownRect = CropGeometry::initialCropRect;
    QVariantAnimation m_rectAnimation;

    // The handle drawn scaled, and its scale while it eases in or out.
    std::optional<ResizeHandle> m_scaledHandle;
    qreal m_scale = 1;
    QVariantAnimation m_scaleAnimation;
};
