#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A 60-point circle tinted with the priority colour, with the priority symbol on it.
class PriorityBadge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)
    Q_PROPERTY(QColor color READ color)

public:
    explicit PriorityBadge(QWidget* parent = nullptr);

    void setSymbol(const QString& symbol, const QColor& color);
    QString symbol() const { return m_symbol; }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_color;
};
