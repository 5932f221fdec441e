/*
 * Supplies the sidebar rows' fixed status colours, a caption font scaled from a base font, text
 * measurement and coloured symbols fetched through Icons.
 */
#include "app/sidebar/SidebarStyle.h"

#include "platform/Icons.h"

#include <QFontMetrics>
#include <QPalette>

namespace SidebarStyle {

QColor orange()
{
    return QColor(255, 149, 0);
}

QColor blue()
{
    return QColor(0, 122, 255);
}

QColor green()
{
    return QColor(52, 199, 89);
}

QColor yellow()
{
    return QColor(255, 204, 0);
}

QFont captionFont(const QFont& base)
{
    // The caption is about three quarters of the body text, never unreadably small.
    QFont font = base;
    // A font sized in pixels reports no point size and counts as 10pt, giving a 7.7pt caption; a
    // 13pt base gives about 10pt, and 8pt gives 6.16, raised to 7.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    font.setPointSizeF(std::max(7.0, size * 0.77));
    return font;
}

QSize textSize(const QFont& font, const QString& text)
{
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignLeft | Qt::AlignVCenter, text)
        .size();
}

QPixmap symbol(const QString& name, const QColor& color, qreal devicePixelRatio, int size)
{
    return Icons::symbol(name, size, color, devicePixelRatio);
}

} // namespace SidebarStyle
