#pragma once

#include <QUrl>

namespace orv {

// Shows a file in the desktop's file manager with the file selected, through the
// org.freedesktop.FileManager1 D-Bus service. When no file manager answers (no session bus,
// no such service, an error or no reply within a few seconds), the file's folder is opened
// with the desktop's default handler instead. Returns at once; GUI thread.
void revealInFileManager(const QUrl& fileUrl);

// How long the file manager has to answer before the folder is opened instead.
constexpr int revealTimeoutMs = 3000;

} // namespace orv
