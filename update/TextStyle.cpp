/*
 * Derives text fonts from a widget's current font and sets text colours through its palette, so
 * styled text keeps the desktop's font family and scales with it.
 */
#include "update/TextStyle.h"

#include <QWidget>

QFont styledFont(TextStyle style, const QFont& base)
{
    QFont font = base;
    // pointSizeF is non-positive for pixel-sized fonts, so 10 points is assumed in that case.
    // Title2 then gets 15.5 points and Caption 8.5.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::Title2:
        font.setPointSizeF(size * 1.55);
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::Title3:
        font.setPointSizeF(size * 1.4);
        break;
    case TextStyle::Headline:
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::Subheadline:
        font.setPointSizeF(size * 0.92);
        break;
    case TextStyle::Caption:
        font.setPointSizeF(size * 0.85);
        break;
    }
    return font;
}

void applyTextStyle(QWidget* widget, TextStyle style)
{
    widget->setFont(styledFont(style, widget->font()));
}

QColor secondaryTextColor(const QPalette& palette)
{
    return palette.color(QPalette::Disabled, QPalette::WindowText);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    // Sets all three text roles so that labels, buttons and editable text all pick up the same
    // colour.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}
