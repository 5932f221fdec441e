#pragma once

#include <QLabel>

// A one-line plain-text label that ends in "…" when the row is too narrow for it, so a
// long folder or tag name gives way to the badge and the star instead of pushing them out.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
