#pragma once

#include <QString>
#include <QStringList>

// The console lines by which the folder pipeline's tasks show their course, so that tests
// and benches wait for a task as the program shows it. Each task prints one line when it
// begins and exactly one line when it ends: its completion, or its stop when it was cancelled
// or its folder left the library. A stopped task that was not replaced by a newer one then
// resets its folder to idle, with the same line as a loud cancellation of the folder.
namespace PipelineLines {

inline QString taskBegan(const QString& folder = QString())
{
    return QStringLiteral("🔄 开始生成缩略图: ") + folder;
}

inline QString completed(const QString& folder = QString())
{
    return QStringLiteral("✅ 状态更新为完成: ") + folder;
}

inline QStringList stopped(const QString& folder = QString())
{
    return {QStringLiteral("🔄 缩略图生成任务已取消: ") + folder,
            QStringLiteral("🔄 向量生成任务已取消: ") + folder,
            QStringLiteral("⚠️ 文件夹已从库中移除，取消缩略图生成: ") + folder,
            QStringLiteral("⚠️ 文件夹已从库中移除，取消向量生成: ") + folder};
}

inline QString loudCancel(const QString& folder)
{
    return QStringLiteral("🔄 已取消文件夹的后台任务: ") + folder;
}

inline QString idle(const QString& folder)
{
    return QStringLiteral("🔄 setProcessing: ") + folder +
           QStringLiteral(" -> state: idle, progress: 0.0, details: ");
}

// Whether `line` ends a task, of any folder.
inline bool isTaskEnd(const QString& line)
{
    if (line.startsWith(completed()))
        return true;
    for (const QString& prefix : stopped())
        if (line.startsWith(prefix))
            return true;
    return false;
}

// The folders whose task began in `lines`, in order.
inline QStringList foldersBegun(const QStringList& lines)
{
    QStringList folders;
    for (const QString& line : lines)
        if (line.startsWith(taskBegan()))
            folders << line.mid(taskBegan().size());
    return folders;
}

// The folders announced as starting in `lines`, in order: a start prints its folder's first
// state at once, on the caller's thread, before its task begins. (Adding a folder to the
// library announces the same state.)
inline QStringList foldersStarting(const QStringList& lines)
{
    const QString prefix = QStringLiteral("🔄 setProcessing: ");
    const QString state = QStringLiteral(" -> state: thumbnails, progress: 0.0, details: ");
    QStringList folders;
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(state);
        if (line.startsWith(prefix) && at > 0)
            folders << line.mid(prefix.size(), at - prefix.size());
    }
    return folders;
}

// A folder's task lines in `lines`.
struct Tally {
    qsizetype completed = 0;
    qsizetype stopped = 0;
    qsizetype idle = 0;
    qsizetype loudCancels = 0;

    qsizetype ended() const { return completed + stopped; }
    // `count` tasks, none of them replaced, have ended, each stopped one with its idle state.
    bool unreplacedEnded(qsizetype count) const
    {
        return ended() >= count && idle >= stopped + loudCancels;
    }
};

inline Tally tally(const QStringList& lines, const QString& folder)
{
    const QString done = completed(folder);
    const QStringList stops = stopped(folder);
    const QString reset = idle(folder);
    const QString loud = loudCancel(folder);
    Tally t;
    for (const QString& line : lines) {
        t.completed += line == done;
        t.stopped += stops.contains(line);
        t.idle += line == reset;
        t.loudCancels += line == loud;
    }
    return t;
}

} // namespace PipelineLines
