#include "app/sidebar/ProgressRing.h"

#include <QPainter>
#include <QVariantAnimation>
#include <algorithm>

ProgressRing::ProgressRing(QWidget* parent)
    : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    m_animation->setDuration(1000);
    m_animation->setEasingCurve(QEasingCurve::Linear);
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toDouble();
        update();
    });
}

double ProgressRing::arcFraction() const
{
    return std::clamp(std::max(m_progress, minimumArc), minimumArc, 1.0);
}

bool ProgressRing::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void ProgressRing::setProgress(double progress, const QColor& color)
{
    const double from = m_shown;
    m_progress = progress;
    m_color = color;
    m_animation->stop();
    m_shown = arcFraction();
    if (isVisible() && from != m_shown) {
        m_animation->setStartValue(from);
        m_animation->setEndValue(m_shown);
        m_animation->start();
    }
    update();
}

void ProgressRing::hideEvent(QHideEvent* event)
{
    // A hidden ring has nothing to show; its animation would only cost time.
    m_animation->stop();
    m_shown = arcFraction();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal lineWidth = 2.0;
    const QRectF circle =
        QRectF(0, 0, diameter, diameter)
            .adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);

    QColor faint = m_color;
    faint.setAlphaF(0.3f * m_color.alphaF());
    QPen track(faint, lineWidth, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(circle);

    // Qt counts angles counter-clockwise from three o'clock in sixteenths of a degree.
    QPen arc(m_color, lineWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    const int span = -qRound(std::clamp(m_shown, 0.0, 1.0) * 360.0 * 16.0);
    painter.drawArc(circle, 90 * 16, span);
}
