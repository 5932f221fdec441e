/*
 * Asks the desktop's file manager over the session D-Bus to show the file selected, and falls back
 * to opening its folder when there is no bus or the call ends in an error. The call is
 * asynchronous: a self-deleting watcher carries the URL, a guard on `context` and the callback to
 * the reply.
 */
#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

namespace orv {

namespace {

void openParentFolder(const QUrl& fileUrl, const QPointer<QObject>& context, bool hasContext,
                      const std::function<void()>& failed)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileUrl.toLocalFile()).path())))
        return;
    // `hasContext` tells a context never given from one since destroyed, since the guard reads
    // null in both cases; only the destroyed one suppresses `failed`.
    if (failed && (!hasContext || context))
        failed();
}

} // namespace

void revealInFileManager(const QUrl& fileUrl, QObject* context, std::function<void()> failed)
{
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParentFolder(fileUrl, guard, hasContext, failed);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl.toString(QUrl::FullyEncoded)} << QString();
    // A reply missing after revealTimeoutMs finishes the call as an error, so it too leads to the
    // folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, revealTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fileUrl, guard, hasContext, failed](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             openParentFolder(fileUrl, guard, hasContext, failed);
                         // The watcher owns itself and the connection, so it is deleted here after
                         // the one reply.
                         finished->deleteLater();
                     });
}

} // namespace orv
