#pragma once

#include <QLabel>

// A one-line label that asks for room for its whole text but, given less, shows as much as
// fits ending in "…". GUI thread.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Room for "…" alone.
    QSize minimumSizeHint() const override;
    // The text as drawn at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
