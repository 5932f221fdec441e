#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPalette;

// Colours, fonts and symbols shared by the sidebar's rows.
namespace SidebarStyle {

// The fixed status colours of the processing badge and the favourite star.
QColor orange();
QColor blue();
QColor green();
QColor yellow();

// The badge's small caption font, derived from the row's own font.
QFont captionFont(const QFont& base);

// The size a one-line plain-text label gives itself for `text`, fallback fonts included.
QSize textSize(const QFont& font, const QString& text);

// Size of the symbols in a row, in device-independent pixels.
constexpr int symbolSize = 16;

// The named symbol in `color` at `size`, for a screen of the given pixel ratio.
QPixmap symbol(const QString& name, const QColor& color, qreal devicePixelRatio,
               int size = symbolSize);

} // namespace SidebarStyle
