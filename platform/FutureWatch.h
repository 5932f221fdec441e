#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <functional>

// Runs `done` on `context`'s thread once `future` has ended, whether it finished or was
// cancelled; never after `context` is destroyed. `done` receives the ended future, so it can
// tell a result from a cancellation.
template <typename T>
void whenFinished(const QFuture<T>& future, QObject* context,
                  std::function<void(const QFuture<T>&)> done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done] {
        done(watcher->future());
        watcher->deleteLater();
    });
    watcher->setFuture(future);
}
