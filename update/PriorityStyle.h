#pragma once

#include "update/UpdateInfo.h"

#include <QColor>
#include <QString>
#include <optional>

// How the update window presents an answer's priority. Only the exact texts "critical",
// "recommended" and "optional" are recognised; anything else, or no answer, gets the
// generic look.
struct PriorityStyle {
    QString title;
    QString symbol;
    QColor color;

    static PriorityStyle of(const std::optional<UpdateInfo>& info);
    bool operator==(const PriorityStyle&) const = default;
};

namespace updatecolors {
inline const QColor red{0xFF, 0x3B, 0x30};
inline const QColor orange{0xFF, 0x95, 0x00};
inline const QColor blue{0x00, 0x7A, 0xFF};
inline const QColor green{0x34, 0xC7, 0x59};
} // namespace updatecolors
