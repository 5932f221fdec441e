#pragma once

#include "viewer/CropOverlay.h"

#include <QDialog>
#include <QImage>
#include <QRectF>
#include <functional>

class QLabel;
class QPushButton;

// The sheet in which the user marks the part of a photo to keep. It shows the picture with
// a movable, resizable crop rectangle and hands the rectangle, normalised to the picture as
// shown (upright, origin top left), to `onCrop`; "取消", Escape, Ctrl+Escape and closing the
// window call `onCancel`. It touches no file and never closes itself: the presenter closes
// it from either callback. GUI thread.
class ImageCropView : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 600;
    static constexpr int sheetHeight = 700;
    static constexpr int maximumEditingHeight = 500;

    ImageCropView(const QImage& originalImage, std::function<void(const QRectF&)> onCrop,
                  std::function<void()> onCancel, QWidget* parent = nullptr);

    QRectF cropRect() const { return m_state.cropRect; }
    const CropEditorState& state() const { return m_state; }

    // "裁切": hands over the current rectangle.
    void applyCrop();
    // "重置": the start rectangle again, at once.
    void resetCropRect();

    QWidget* editingArea() const { return m_editingArea; }
    CropOverlay* overlay() const { return m_overlay; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* resetButton() const { return m_resetButton; }
    QPushButton* cropButton() const { return m_cropButton; }

public slots:
    // Escape and the window's close button cancel, like "取消".
    void reject() override;

private:
    CropEditorState m_state;
    std::function<void(const QRectF&)> m_onCrop;
    std::function<void()> m_onCancel;

    QWidget* m_editingArea = nullptr;
    CropOverlay* m_overlay = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_cropButton = nullptr;
};
