#pragma once

#include <QFuture>
#include <QPromise>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace orv {

// The result of an operation that several paths may end (its answer, an expiry, a cancel, a
// loop's last step): the first finish() settles the future, every later one is ignored.
// Copies share the one result. When the last copy goes unfinished, the future ends with the
// value given for that at construction, or else cancelled.
//
// Threading: any thread.
template <typename T> class FinishOnce {
public:
    FinishOnce() : m_state(std::make_shared<State>()) {}
    // The future ends with `whenDropped` when every copy went before it finished.
    template <typename U>
    FinishOnce(std::in_place_t, U&& whenDropped) : m_state(std::make_shared<State>())
    {
        m_state->whenDropped.emplace(std::forward<U>(whenDropped));
    }

    QFuture<T> future() const { return m_state->promise.future(); }

    // Ends the operation with `value` unless it has ended already; true when this ended it.
    template <typename U>
    requires(!std::is_void_v<T>) bool finish(U&& value) const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->finished)
            return false;
        m_state->finished = true;
        m_state->promise.addResult(std::forward<U>(value));
        m_state->promise.finish();
        return true;
    }

    bool finish() const requires std::is_void_v<T>
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->finished)
            return false;
        m_state->finished = true;
        m_state->promise.finish();
        return true;
    }

    bool isFinished() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->finished;
    }

private:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        State() { promise.start(); }
        ~State()
        {
            // An unfinished promise that goes cancels its future.
            if constexpr (!std::is_void_v<T>) {
                if (!finished && whenDropped) {
                    promise.addResult(std::move(*whenDropped));
                    promise.finish();
                }
            }
        }

        std::mutex mutex;
        bool finished = false;
        QPromise<T> promise;
        std::optional<Value> whenDropped;
    };

    std::shared_ptr<State> m_state;
};

} // namespace orv
