#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Draws the handful of symbols the update windows use ("arrow.down.circle.fill",
// "exclamationmark.triangle.fill", "info.circle.fill", "xmark.circle.fill", "arrow.right",
// "chevron.up", "chevron.down") in one colour, so they follow the priority colours
// without a set of tinted image files. An unknown name draws nothing.
QPixmap symbolPixmap(const QString& symbol, const QColor& color, int size,
                     qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString& symbol, const QColor& color, int size);
