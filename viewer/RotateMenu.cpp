/*
 * Builds the shared rotate-and-flip submenu: each item captures its transform and forwards it to
 * the caller's apply callback, with `context` as the receiver.
 */
#include "viewer/RotateMenu.h"

#include "viewer/EditAvailability.h"

#include <QMenu>

QMenu* RotateMenu::add(QMenu* menu, const QUrl& url, QObject* context,
                       std::function<void(const ImageTransform&)> apply)
{
    QMenu* rotate = menu->addMenu(tr("Rotate"));
    // Availability is decided on the submenu's own action, so the four items are always added and
    // follow it as a group.
    EditAvailability::apply(menu, rotate->menuAction(), url);
    const auto addTransform = [rotate, context, apply](const QString& text,
                                                       const ImageTransform& transform) {
        // With `context` as receiver, Qt drops the connection once it is destroyed, so `apply` is
        // never called after.
        rotate->addAction(text, context, [apply, transform] { apply(transform); });
    };
    addTransform(tr("Rotate Left"), ImageTransform::rotateLeft());
    addTransform(tr("Rotate Right"), ImageTransform::rotateRight());
    rotate->addSeparator();
    addTransform(tr("Flip Horizontal"), ImageTransform::flipHorizontal());
    addTransform(tr("Flip Vertical"), ImageTransform::flipVertical());
    return rotate;
}
