#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSlider;

// The export's quality question: a slider from 1 to 100 starting at 85 with its value shown
// beside it, "导出" (the default button) and "取消". Accepted means export.
class JPEGQualityDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int minimumValue = 1;
    static constexpr int maximumValue = 100;
    static constexpr int startValue = 85;

    explicit JPEGQualityDialog(QWidget* parent = nullptr);

    // The slider's value over 100: what the export is given.
    double quality() const;

    QSlider* slider() const { return m_slider; }
    QLabel* valueLabel() const { return m_valueLabel; }
    QPushButton* exportButton() const { return m_exportButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

private:
    QSlider* m_slider;
    QLabel* m_valueLabel;
    QPushButton* m_exportButton;
    QPushButton* m_cancelButton;
};
