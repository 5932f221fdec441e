/*
 * Records every diagnostic line by installing a logging sink that appends to a mutex-guarded list.
 * Readers copy the list under the same lock, so queries work on a snapshot while other threads
 * keep logging. The destructor installs an empty sink.
 */
#pragma once

#include "platform/Console.h"

#include <QMutex>
#include <QStringList>

// Collects the diagnostic lines logged while it lives. Thread-safe.
class LogCapture {
public:
    LogCapture()
    {
        orv::setLogSinkForTesting([this](const QString& line) {
            QMutexLocker lock(&m_mutex);
            m_lines << line;
        });
    }
    ~LogCapture() { orv::setLogSinkForTesting({}); }
    // Copying is deleted because the installed sink holds this object's address.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    bool contains(const QString& line) const { return lines().contains(line); }
    bool containsPrefix(const QString& prefix) const
    {
        for (const QString& l : lines())
            if (l.startsWith(prefix))
                return true;
        return false;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// The lines of `lines` that begin with `prefix`, in order.
inline QStringList linesStartingWith(const QStringList& lines, const QString& prefix)
{
    QStringList found;
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            found << l;
    return found;
}
