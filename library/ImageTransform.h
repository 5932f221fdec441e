#pragma once

#include "platform/Console.h"

#include <QRectF>
#include <QString>

// One edit of a photo, as the viewer, its crop editor and the grid describe it to the
// library manager. Geometry refers to the picture as the user sees it: upright, origin at
// the top left corner, y growing downwards.
class ImageTransform {
public:
    enum class Kind { crop, rotateLeft, rotateRight, flipHorizontal, flipVertical };

    // `rect` holds fractions of the shown picture's width (x, width) and height (y, height).
    static ImageTransform crop(const QRectF& rect) { return ImageTransform(Kind::crop, rect); }
    static ImageTransform rotateLeft() { return ImageTransform(Kind::rotateLeft); }
    static ImageTransform rotateRight() { return ImageTransform(Kind::rotateRight); }
    static ImageTransform flipHorizontal() { return ImageTransform(Kind::flipHorizontal); }
    static ImageTransform flipVertical() { return ImageTransform(Kind::flipVertical); }

    Kind kind() const { return m_kind; }
    bool isCrop() const { return m_kind == Kind::crop; }
    // The normalised crop rectangle; empty for every other kind.
    QRectF cropRect() const { return m_rect; }

    // The case name, for a crop followed by its four numbers; used in console lines only.
    QString description() const
    {
        switch (m_kind) {
        case Kind::crop:
            return QStringLiteral("crop(%1, %2, %3, %4)")
                .arg(orv::doubleText(m_rect.x()), orv::doubleText(m_rect.y()),
                     orv::doubleText(m_rect.width()), orv::doubleText(m_rect.height()));
        case Kind::rotateLeft:
            return QStringLiteral("rotateLeft");
        case Kind::rotateRight:
            return QStringLiteral("rotateRight");
        case Kind::flipHorizontal:
            return QStringLiteral("flipHorizontal");
        case Kind::flipVertical:
            return QStringLiteral("flipVertical");
        }
        return {};
    }

private:
    explicit ImageTransform(Kind kind, QRectF rect = {}) : m_kind(kind), m_rect(rect) {}

    Kind m_kind;
    QRectF m_rect;
};
