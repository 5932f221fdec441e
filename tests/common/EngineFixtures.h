#pragma once

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <sys/wait.h>

// A private resource folder laid out like the installed one (models/<Name>.pt, the
// vocabularies), made current for as long as it lives.
class ResourceSandbox {
public:
    ResourceSandbox()
        : m_dir(QDir::tempPath() + QStringLiteral("/orv-resources-XXXXXX")),
          m_previous(orv::resourceDirectory())
    {
        QDir().mkpath(path(QStringLiteral("models")));
        orv::setResourceDirectory(m_dir.path());
    }
    ~ResourceSandbox() { orv::setResourceDirectory(m_previous); }
    ResourceSandbox(const ResourceSandbox&) = delete;
    ResourceSandbox& operator=(const ResourceSandbox&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString& relative) const
    {
        return m_dir.path() + QLatin1Char('/') + relative;
    }

    // The committed tiny encoder `fixture` (a file of tests/fixtures/models) installed as
    // models/<name>.pt.
    bool installModel(const QString& fixture, const QString& name) const
    {
        const QString source =
            QStringLiteral(ORVANTA_SOURCE_DIR "/tests/fixtures/models/") + fixture;
        const QString target = path(QStringLiteral("models/") + name + QStringLiteral(".pt"));
        QFile::remove(target);
        return QFile::copy(source, target);
    }

    bool writeFile(const QString& relative, const QByteArray& content) const
    {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }

    bool writeVocabulary(const QString& relative, const QJsonObject& vocabulary) const
    {
        return writeFile(relative, QJsonDocument(vocabulary).toJson(QJsonDocument::Compact));
    }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Waits until the inference process (a child of this one) has died, leaving it for the
// program to reap. Until then its connections stay open, and a request sent meanwhile
// fails with it (a request in flight is never sent twice).
inline bool waitUntilDead(pid_t pid)
{
    siginfo_t info{};
    int result;
    do {
        result = waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

// Whether every thread of the process has stopped. kill(SIGSTOP) returns before that: one
// thread starts the stop, and until it runs, the others may still answer a request.
inline bool allThreadsStopped(pid_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return false;
    for (const QString& thread : threads) {
        QFile stat(tasks.filePath(thread + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        if (end < 0 || end + 2 >= line.size() || line.at(end + 2) != 'T')
            return false;
    }
    return true;
}

// Runs the event loop until the future is finished (continuations with a context object
// need it), or the timeout passes. True when it finished.
template <typename T> bool waitForFuture(const QFuture<T>& future, int timeoutMs = 20000)
{
    if (future.isFinished())
        return true;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.isFinished();
}
