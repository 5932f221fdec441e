#include "app/sidebar/SidebarStyle.h"

#include "platform/Icons.h"

#include <QLabel>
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

QColor secondaryColor(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QFont captionFont(const QFont& base)
{
    // The caption is about three quarters of the body text, never unreadably small.
    QFont font = base;
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10.0;
    font.setPointSizeF(std::max(7.0, size * 0.77));
    return font;
}

void setSymbol(QLabel* label, const QString& name, const QColor& color, int size)
{
    label->setPixmap(Icons::symbol(name, size, color, label->devicePixelRatioF()));
}

QLabel* symbolLabel(const QString& name, const QColor& color, QWidget* parent, int size)
{
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    setSymbol(label, name, color, size);
    return label;
}

} // namespace SidebarStyle
