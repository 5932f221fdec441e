#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class QPainter;

// An indeterminate circular progress indicator that turns while it is visible.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(int diameter, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

    // An arc that turns once a second by the process clock, for views that draw their own.
    static void paintSpinner(QPainter& painter, const QPointF& centre, qreal radius,
                             const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    QTimer m_timer;
};
