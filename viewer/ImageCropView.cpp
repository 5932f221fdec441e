/*
 * Shows a photo in a fixed-size sheet with a crop overlay and hands the chosen rectangle to the
 * caller's callbacks. The editing area fits the picture into its own rect, keeps one scaled pixmap
 * per size and tells the overlay which frame the picture fills. The overlay edits `m_state`, which
 * applyCrop() reads and resetCropRect() overwrites. The crop button and Ctrl+Return or Ctrl+Enter
 * reach `onCrop`; the cancel button, Ctrl+Escape and reject() reach `onCancel`; neither path
 * closes the dialog.
 */
#include "viewer/ImageCropView.h"

#include "viewer/PhotoGeometry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The editing area: the picture scaled to fit and centred on a faint dark ground, with the
// crop overlay laid over it. The scaled picture is made once per size, so that a drag only
// repaints.
class CropEditingArea : public QWidget {
public:
    CropEditingArea(const QImage& image, CropOverlay* overlay, QWidget* parent)
        : QWidget(parent), m_image(image), m_overlay(overlay)
    {
        // The overlay becomes a child of the area, so it sits over the picture and is deleted with
        // it; its geometry is set only in resizeEvent().
        m_overlay->setParent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // The frame is the part of the widget the picture fills, computed again on every resize.
        m_frame = PhotoGeometry::fittedRect(m_image.size(), QRectF(rect()));
        const qreal ratio = devicePixelRatioF();
        // The picture is scaled in device pixels: at a ratio of 2, a 300×200 frame gets a 600×400
        // pixmap, which the ratio set below draws back at frame size.
        const QSize pixels = (m_frame.size() * ratio).toSize();
        // A frame with no area, as when the widget is collapsed, gives a null pixmap, which
        // paintEvent() skips.
        m_scaled = pixels.isEmpty() ? QPixmap()
                                    : QPixmap::fromImage(m_image.scaled(
                                          pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(ratio);
        // The overlay covers the whole area but is told the frame, so its rectangle lines up with
        // the picture.
        m_overlay->setGeometry(rect());
        m_overlay->setImageFrame(m_frame);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // An alpha of 26 out of 255 is about a tenth of black.
        painter.fillRect(rect(), QColor(0, 0, 0, 26));
        if (!m_scaled.isNull())
            painter.drawPixmap(m_frame, m_scaled, QRectF(m_scaled.rect()));
    }

private:
    QImage m_image;
    CropOverlay* m_overlay;
    QRectF m_frame;
    QPixmap m_scaled;
};

} // namespace

ImageCropView::ImageCropView(const QImage& originalImage, std::function<void(const QRectF&)> onCrop,
                             std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), m_onCrop(std::move(onCrop)), m_onCancel(std::move(onCancel))
{
    setFixedSize(sheetWidth, sheetHeight);
    setWindowTitle(tr("裁切图片"));

    auto* title = new QLabel(tr("裁切图片"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 17.0 / 13.0);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);

    // The overlay is built on the dialog's own state before the area takes it over as a child.
    m_overlay = new CropOverlay(m_state);
    m_editingArea = new CropEditingArea(originalImage, m_overlay, this);
    m_editingArea->setMaximumHeight(maximumEditingHeight);

    m_cancelButton = new QPushButton(tr("取消"), this);
    m_resetButton = new QPushButton(tr("重置"), this);
    m_cropButton = new QPushButton(tr("裁切"), this);
    // Return alone must not crop: only the buttons and their Ctrl shortcuts do.
    for (QPushButton* button : {m_cancelButton, m_resetButton, m_cropButton})
        button->setAutoDefault(false);
    // The crop button takes the highlight colours so that it stands out from the other two
    // buttons.
    QPalette prominent = m_cropButton->palette();
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
    m_cropButton->setPalette(prominent);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();
    buttons->addWidget(m_resetButton);
    buttons->addWidget(m_cropButton);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);
    stack->addStretch();
    stack->addWidget(title);
    stack->addWidget(m_editingArea, 1);
    stack->addLayout(buttons);
    stack->addStretch();

    connect(m_cancelButton, &QPushButton::clicked, this, &ImageCropView::reject);
    connect(m_resetButton, &QPushButton::clicked, this, &ImageCropView::resetCropRect);
    connect(m_cropButton, &QPushButton::clicked, this, &ImageCropView::applyCrop);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &ImageCropView::applyCrop);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Escape), this), &QShortcut::activated,
            this, &ImageCropView::reject);
}

void ImageCropView::applyCrop()
{
    // With no crop callback, the crop button and its shortcuts do nothing.
    if (m_onCrop)
        m_onCrop(m_state.cropRect);
}

void ImageCropView::resetCropRect()
{
    // The state is overwritten directly, so the overlay has to be told to show the start rectangle
    // at once.
    m_state.cropRect = CropGeometry::initialCropRect;
    m_overlay->showCropRectAtOnce();
}

void ImageCropView::reject()
{
    // QDialog::reject() is not called, so the dialog stays open until the presenter closes it.
    if (m_onCancel)
        m_onCancel();
}
