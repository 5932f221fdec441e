#pragma once

#include "library/ImageTransform.h"

#include <QCoreApplication>
#include <QUrl>
#include <functional>

class QMenu;
class QObject;

// The "Rotate" submenu of the grid's and the viewer's context menus, built in one place so
// both offer the same turns and mirrors with the same texts, and only where EditAvailability
// allows. GUI thread.
class RotateMenu {
    Q_DECLARE_TR_FUNCTIONS(RotateMenu)

public:
    // Adds the submenu for `url` to `menu`. Choosing an item calls `apply` with its edit,
    // unless `context` is gone by then.
    static QMenu* add(QMenu* menu, const QUrl& url, QObject* context,
                      std::function<void(const ImageTransform&)> apply);
};
