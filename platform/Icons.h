#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <functional>

// The program's symbols: small SVG files in <resources>/icons named after the symbol
// ("arrow.clockwise", "folder", ...), drawn in the colour asked for.
namespace Icons {

// The symbol as a square pixmap of `size` device-independent pixels for the given device
// pixel ratio; a null pixmap when the file is missing.
QPixmap symbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// A toolbar or menu icon in the palette's text colour, with a dimmed disabled state.
QIcon icon(const QString& name);

// An icon that `make` builds when the icon is first drawn or measured, on the GUI thread;
// it then behaves as the built one. For icons that are costly to make and often never shown.
QIcon deferred(std::function<QIcon()> make);

} // namespace Icons
