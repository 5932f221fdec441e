/*
 * Wraps the platform's style in a proxy whose standard icons ask the base style only when first
 * drawn. Guarded pointers hold the style and the widget, so an icon built after the style has gone
 * comes out empty.
 */
#include "app/AppStyle.h"

#include "platform/Icons.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

AppStyle::AppStyle(const QString& baseStyleName) : QProxyStyle(baseStyleName) {}

void AppStyle::install()
{
    // A second call finds an AppStyle already installed and leaves it in place.
    if (!qobject_cast<AppStyle*>(QApplication::style()))
        QApplication::setStyle(new AppStyle(QApplication::style()->name()));
}

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                             const QWidget* widget) const
{
    Q_UNUSED(option);
    // Built later, when the option and the widget may be gone.
    const QPointer<QWidget> button(const_cast<QWidget*>(widget));
    const QPointer<AppStyle> style(const_cast<AppStyle*>(this));
    return Icons::deferred([style, standardIcon, button] {
        return style ? style->baseStyle()->standardIcon(standardIcon, nullptr, button.data())
                     : QIcon();
    });
}
