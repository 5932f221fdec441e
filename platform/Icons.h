#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <functional>

// The program's symbols, drawn in the colour asked for: small SVG files in <resources>/icons
// named after the symbol ("arrow.clockwise", "folder", ...), and a few drawn in code
// ("arrow.down.circle.fill", "exclamationmark.triangle.fill", "info.circle.fill",
// "xmark.circle.fill", "arrow.right", "chevron.up", "chevron.down").
namespace Icons {

// The symbol as a square pixmap of `size` device-independent pixels for the given device
// pixel ratio; a null pixmap when the symbol is unknown.
QPixmap symbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// A toolbar or menu icon in the palette's text colour, with a dimmed disabled state.
QIcon icon(const QString& name);
// An icon of the symbol in one colour at `size`, for normal and double-density screens.
QIcon icon(const QString& name, const QColor& color, int size);

// An icon that `make` builds once, when the icon is first drawn or measured, on the thread
// that asks first; it then behaves as the built one. For icons that are costly to make and
// often never shown.
QIcon deferred(std::function<QIcon()> make);

} // namespace Icons
