#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPalette;
class QWidget;

// Colours, fonts and symbols shared by the sidebar's rows.
namespace SidebarStyle {

// The fixed status colours of the processing badge and the favourite star.
QColor orange();
QColor blue();
QColor green();
QColor yellow();

// Text of lesser importance: counts, the empty-tags note, section titles.
QColor secondaryColor(const QPalette& palette);

// The badge's small caption font, derived from the widget's own font.
QFont captionFont(const QFont& base);

// Size of the symbols in a row, in device-independent pixels.
constexpr int symbolSize = 16;

// A label showing the named symbol in `color` at `size`, refreshed for the label's screen.
QLabel* symbolLabel(const QString& name, const QColor& color, QWidget* parent,
                    int size = symbolSize);
void setSymbol(QLabel* label, const QString& name, const QColor& color, int size = symbolSize);

} // namespace SidebarStyle
