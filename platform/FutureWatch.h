#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPromise>
#include <memory>
#include <type_traits>
#include <utility>

// Continuations bound to a context object. Qt's own `future.then(context, fn)` checks the
// context on the thread that finished the future and then posts to it, which races with
// the context being destroyed on its own thread (and asserts when it is gone). Here the
// delivery goes through a watcher that is the context's child: the future's end reaches it
// as an event on the context's thread, and destroying the context destroys the watcher and
// whatever it had not delivered yet.
namespace orv {

// Calls `fn(future)` on `context`'s thread once `future` has ended, whether it finished or
// was cancelled; never once `context` is destroyed. Call it on `context`'s thread.
template <typename T, typename F>
void whenFinished(const QFuture<T>& future, QObject* context, F fn)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, fn = std::move(fn)]() mutable {
                         watcher->deleteLater();
                         fn(watcher->future());
                     });
    watcher->setFuture(future);
}

namespace detail {
template <typename T, typename F> struct ContinuationResult {
    using type = std::invoke_result_t<F, T>;
};
template <typename F> struct ContinuationResult<void, F> {
    using type = std::invoke_result_t<F>;
};
} // namespace detail

// `future.then(context, fn)` made safe: `fn` receives the result on `context`'s thread. The
// returned future is cancelled when `future` was cancelled or when `context` is destroyed
// before `fn` ran. Call it on `context`'s thread.
template <typename T, typename F> auto continueOn(const QFuture<T>& future, QObject* context, F fn)
{
    using R = typename detail::ContinuationResult<T, F>::type;
    // Destroying the watcher (with the context) destroys the promise unfinished, which
    // cancels the returned future.
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> continued = promise->future();
    whenFinished(future, context, [promise, fn = std::move(fn)](const QFuture<T>& ended) mutable {
        bool hasInput = !ended.isCanceled();
        if constexpr (!std::is_void_v<T>)
            hasInput = hasInput && ended.resultCount() > 0;
        if (!hasInput) {
            promise->future().cancel();
        } else if constexpr (std::is_void_v<T> && std::is_void_v<R>) {
            fn();
        } else if constexpr (std::is_void_v<T>) {
            promise->addResult(fn());
        } else if constexpr (std::is_void_v<R>) {
            fn(ended.result());
        } else {
            promise->addResult(fn(ended.result()));
        }
        promise->finish();
    });
    return continued;
}

} // namespace orv

// The app and the viewer call it by its short name.
using orv::whenFinished;
