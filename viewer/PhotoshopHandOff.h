#pragma once

#include "platform/DesktopApplications.h"

#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

// Hands one file to Adobe Photoshop, an application outside the program that may not be
// installed. Used by the grid's and the viewer's menus alike.

// The desktop ids tried first, in order.
const QStringList& photoshopDesktopIds();
// The MIME type of .psd files, whose default handler is the fallback.
inline constexpr const char* photoshopMimeType = "image/vnd.adobe.photoshop";

// The installed Photoshop: the first of the desktop ids that is installed and can be
// launched, else the default handler of .psd files when its path contains "Photoshop".
std::optional<orv::DesktopEntry> findPhotoshop();

// Finds Photoshop and starts it with `file`, without waiting for it. Every outcome is a
// console line; a missing Photoshop or a failed start also shows an alert over `window`,
// queued so that it appears after the calling menu action has returned. GUI thread.
void openInPhotoshop(const QUrl& file, QWidget* window = nullptr);

// The two alerts of the hand-off (modal; they return when dismissed).
void showPhotoshopNotFoundAlert(QWidget* window = nullptr);
void showPhotoshopOpenFailedAlert(QWidget* window = nullptr);
