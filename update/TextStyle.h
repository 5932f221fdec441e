#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

// The few text roles the update and settings windows use, sized relative to the
// application font so they follow the desktop's font settings.
enum class TextStyle { Title2, Title3, Headline, Subheadline, Caption };

QFont styledFont(TextStyle style, const QFont& base);
void applyTextStyle(QWidget* widget, TextStyle style);
// Greyed text that stays readable on light and dark palettes.
QColor secondaryTextColor(const QPalette& palette);
void setTextColor(QWidget* widget, const QColor& color);
