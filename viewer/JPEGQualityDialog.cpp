/*
 * Asks for the JPEG quality of exported photos, in the layout of a standard message box: an
 * information icon beside a bold title, a question, and a slider with a live value label, above
 * Cancel and Export. Export accepts the dialog and Cancel rejects it. After the dialog closes, the
 * caller reads quality(), which turns the slider's integer into a fraction.
 */
#include "viewer/JPEGQualityDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

JPEGQualityDialog::JPEGQualityDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("选择JPEG质量"));

    auto* icon = new QLabel(this);
    // The icon takes the style's message box icon size, so it matches the platform's standard
    // dialogs.
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    auto* title = new QLabel(tr("选择JPEG质量"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* message = new QLabel(tr("请选择导出照片的JPEG质量（1-100）"), this);
    message->setWordWrap(true);
    // Wide enough for the slider row, so the question does not wrap into a narrow column.
    message->setMinimumWidth(320);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(minimumValue, maximumValue);
    m_slider->setValue(startValue);
    m_slider->setFixedWidth(200);
    m_valueLabel = new QLabel(QString::number(startValue), this);
    m_valueLabel->setFixedWidth(30);
    m_valueLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // Passing the label as context removes the connection once the label is destroyed. The label
    // is updated on every slider move.
    connect(m_slider, &QSlider::valueChanged, m_valueLabel,
            [label = m_valueLabel](int value) { label->setText(QString::number(value)); });

    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(10);
    sliderRow->addWidget(m_slider);
    sliderRow->addWidget(m_valueLabel);
    sliderRow->addStretch();

    m_exportButton = new QPushButton(tr("导出"), this);
    // As the default button, Export is triggered by Enter.
    m_exportButton->setDefault(true);
    m_cancelButton = new QPushButton(tr("取消"), this);
    connect(m_exportButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_exportButton);

    auto* text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(message);
    text->addLayout(sliderRow);

    auto* body = new QHBoxLayout;
    body->addWidget(icon);
    body->addLayout(text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addLayout(buttons);
    // Focus starts on the slider, so arrow keys adjust the value at once.
    m_slider->setFocus();
}

double JPEGQualityDialog::quality() const
{
    // Converts the slider integer to a fraction: 85 gives 0.85 and 100 gives 1.0.
    return m_slider->value() / 100.0;
}
