#pragma once

#include <QProxyStyle>

// The program's style: the platform's own, except that its standard icons are made only when
// they are first drawn. Widgets ask for them when they are created (a toolbar for its
// overflow button, a line edit for its clear button) and mostly never show them, and Qt
// reads each as a PNG through a reader that loads every image format plugin (TIFF, WebP,
// MNG... and their libraries) to ask whether it knows the format: a good part of the time
// to the first window.
class AppStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Installs the style on the application once; later calls do nothing.
    static void install();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    explicit AppStyle(const QString& baseStyleName);
};
