#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <mutex>

namespace orv {

// Process-wide named notifications with a user-info map and no sender.
// An observer with a context object is called on the context's thread through its event
// loop, and never after it was removed or its context destroyed; an observer without a
// context is called synchronously on the posting thread.
class NotificationCenter {
public:
    using Observer = std::function<void(const QVariantMap&)>;
    using Token = quint64;

    static NotificationCenter& defaultCenter();

    Token addObserver(const QString& name, QObject* context, Observer observer);
    void removeObserver(Token token);
    void post(const QString& name, const QVariantMap& userInfo = {});

private:
    struct Entry {
        QString name;
        QPointer<QObject> context;
        bool hasContext = false;
        Observer observer;
    };
    bool isRegistered(Token token);

    std::mutex m_mutex;
    std::map<Token, Entry> m_entries;
    Token m_next = 1;
};

} // namespace orv
