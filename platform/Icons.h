#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The program's symbols: small SVG files in <resources>/icons named after the symbol
// ("arrow.clockwise", "folder", ...), drawn in the colour asked for.
namespace Icons {

// The symbol as a square pixmap of `size` device-independent pixels for the given device
// pixel ratio; a null pixmap when the file is missing.
QPixmap symbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// A toolbar or menu icon in the palette's text colour, with a dimmed disabled state.
QIcon icon(const QString& name);

} // namespace Icons
