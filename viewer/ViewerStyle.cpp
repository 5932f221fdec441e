/*
 * Maps the viewer's style roles onto the colours of whatever palette the caller passes, and paints
 * its shared shapes and symbol buttons. No function keeps state of its own. The two painting
 * helpers save and restore the painter around their work, so a caller's pen, brush and render
 * hints are the same after a call as before it.
 */
#include "viewer/ViewerStyle.h"

#include "platform/Icons.h"

#include <QFontInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QToolButton>

namespace ViewerStyle {

QColor accent(const QPalette& palette)
{
    return palette.color(QPalette::Highlight);
}

QColor secondary(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QColor controlBackground(const QPalette& palette)
{
    return palette.color(QPalette::Base);
}

QColor separator(const QPalette& palette)
{
    return palette.color(QPalette::Mid);
}

QColor withOpacity(QColor color, qreal opacity)
{
    // Scales the colour's own alpha instead of replacing it: a colour at alpha 0.5 asked for at
    // opacity 0.4 comes out at 0.2.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QFont font(int pixelSize, QFont::Weight weight)
{
    // A default-constructed QFont is the application's default font, so only the pixel size and
    // the weight differ from it.
    QFont result;
    result.setPixelSize(pixelSize);
    result.setWeight(weight);
    return result;
}

QFont withEmoji(QFont font)
{
    // The family the font resolves to, not the name it was asked by: a name the font database
    // does not know ("Sans Serif") would leave the emoji font first, and its wide spaces with it.
    font.setFamilies({QFontInfo(font).family(), QString::fromLatin1(emojiFamily)});
    return font;
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& fill)
{
    // Half the height as radius turns both short ends into full semicircles: a 28-pixel-high rect
    // gets a radius of 14.
    const qreal radius = rect.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

void paintPanel(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                const QColor& stroke, qreal lineWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on the path, so insetting by half the line width keeps the whole outline
    // inside `rect`: with a 1-pixel line the shape shrinks by 0.5 on each side.
    const qreal inset = lineWidth / 2;
    const QRectF shape = rect.adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(stroke, lineWidth));
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, radius, radius);
    painter.restore();
}

void setSymbol(QToolButton* button, const QString& symbol, int size, const QColor& color)
{
    // The symbol is rendered at the button's device pixel ratio so it stays sharp on dense
    // screens, while the icon size stays in device-independent pixels.
    button->setIcon(QIcon(Icons::symbol(symbol, size, color, button->devicePixelRatioF())));
    button->setIconSize(QSize(size, size));
}

void takeTabFocus(QToolButton* button)
{
    // Tab reaches the button; a mouse click does not give it the focus.
    button->setFocusPolicy(Qt::TabFocus);
    // A transparent frame of the ring's width, so that the focus does not move the button.
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid transparent; border-radius: 4px; "
                       "padding: 0; background: transparent; } "
                       "QToolButton:focus { border-color: palette(highlight); }"));
}

QToolButton* symbolButton(const QString& symbol, int size, const QColor& color, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // Paired with the stylesheet below, the button has no frame and never shows a focus state;
    // takeTabFocus later replaces both.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: "
                                         "transparent; }"));
    setSymbol(button, symbol, size, color);
    return button;
}

} // namespace ViewerStyle
