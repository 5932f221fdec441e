#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A small circular progress indicator: a faint full circle with an arc over it that starts
// at the top and grows clockwise. Each new progress value animates the arc from the value
// shown before to the new one over one second, over and over, until the next value comes.
class ProgressRing : public QWidget {
    Q_OBJECT

public:
    static constexpr int diameter = 16;
    // The smallest arc drawn, so that a ring at 0 still shows where it starts.
    static constexpr double minimumArc = 0.02;

    explicit ProgressRing(QWidget* parent = nullptr);

    void setProgress(double progress, const QColor& color);
    double progress() const { return m_progress; }
    QColor color() const { return m_color; }
    // The share of the circle the arc covers once its animation has arrived.
    double arcFraction() const;
    // The share drawn at this moment of the animation.
    double shownFraction() const { return m_shown; }
    bool isAnimating() const;

    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double m_progress = 0;
    double m_shown = minimumArc;
    QColor m_color;
    QVariantAnimation* m_animation;
};
