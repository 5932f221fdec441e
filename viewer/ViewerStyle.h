#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;
class QPalette;
class QRectF;
class QToolButton;
class QWidget;

// Colours, fonts and shapes shared by the viewer, the inspector's pieces and the grid's
// tiles. The accent is the palette's highlight; text of lesser importance (captions, counts,
// notes) its placeholder text colour; the control background its base colour; separators
// its mid colour.
namespace ViewerStyle {

QColor accent(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor controlBackground(const QPalette& palette);
QColor separator(const QPalette& palette);
// `color` at the given opacity.
QColor withOpacity(QColor color, qreal opacity);

// The height of the tag capsules (tag bubbles, the plus button and the open entry field),
// so that a row of them lines up whatever script the tags are written in.
constexpr int capsuleHeight = 28;

// The system font at `pixelSize` with `weight`.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
// The family of the colour emoji font.
inline constexpr const char* emojiFamily = "Noto Color Emoji";
// `font` with the colour emoji font behind its own families, for the characters they lack.
QFont withEmoji(QFont font);

// A capsule filling `rect` (radius half its height).
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& fill);
// A rounded rectangle filled and outlined with a hairline, as the grouped panels and the
// suggestion rows are drawn.
void paintPanel(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill,
                const QColor& stroke, qreal lineWidth);

// A flat, frameless button that shows only the named symbol and never takes the focus.
QToolButton* symbolButton(const QString& symbol, int size, const QColor& color,
                          QWidget* parent = nullptr);
void setSymbol(QToolButton* button, const QString& symbol, int size, const QColor& color);
// Puts a symbol button in the Tab order, with a ring in the accent colour while it has the
// keyboard focus; Space clicks it.
void takeTabFocus(QToolButton* button);

} // namespace ViewerStyle
