/*
 * Keeps observers in a token-keyed map under one mutex. post() copies the matching entries while
 * holding the lock and calls them after releasing it, so an observer may add or remove observers
 * without deadlocking. Observers with a context are queued to that context's event loop; the
 * others run at once on the posting thread.
 */
#include "platform/NotificationCenter.h"

#include <QMetaObject>
#include <QThread>
#include <vector>

namespace orv {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, QObject* context,
                                                          Observer observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Token token = m_next++;
    // hasContext is stored apart from the pointer because a destroyed context reads as null, and
    // such an entry must be skipped rather than run as contextless.
    m_entries[token] = Entry{name, context, context != nullptr, std::move(observer)};
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(token);
}

bool NotificationCenter::isRegistered(Token token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.count(token) != 0;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    struct Target {
        Token token;
        QPointer<QObject> context;
        bool hasContext;
        Observer observer;
    };
    std::vector<Target> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [token, entry] : m_entries) {
            if (entry.name == name)
                targets.push_back({token, entry.context, entry.hasContext, entry.observer});
        }
    }
    for (auto& target : targets) {
        if (!target.hasContext) {
            target.observer(userInfo);
            continue;
        }
        QObject* context = target.context.data();
        // The context was destroyed after the copy was taken, so nothing is queued.
        if (!context)
            continue;
        // Checked again at delivery: an observer removed after the post hears nothing.
        QMetaObject::invokeMethod(
            context,
            [this, token = target.token, observer = std::move(target.observer), userInfo] {
                if (isRegistered(token))
                    observer(userInfo);
            },
            Qt::QueuedConnection);
    }
}

} // namespace orv
