#pragma once

#include <QUrl>
#include <functional>

class QObject;

namespace orv {

// Shows a file in the desktop's file manager with the file selected, through the
// org.freedesktop.FileManager1 D-Bus service. When no file manager answers (no session bus,
// no such service, an error or no reply within a few seconds), the file's folder is opened
// with the desktop's default handler instead. When that cannot be done either, `failed`
// runs, while `context` lives, so the user learns that nothing will open. Returns at once;
// GUI thread.
void revealInFileManager(const QUrl& fileUrl, QObject* context = nullptr,
                         std::function<void()> failed = {});

// How long the file manager has to answer before the folder is opened instead.
constexpr int revealTimeoutMs = 3000;

} // namespace orv
