#pragma once

#include "library/FolderProcessingState.h"
#include "platform/OwnedWork.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class EmbeddingRequester;
class EmbeddingStore;

namespace orv {
class SerialQueue;
}

// Makes each folder's thumbnails, then its vectors, one file at a time at background
// priority, in one task per folder, and keeps the per-folder processing state the sidebar
// shows. A task stops before its next file once cancelled or once its folder has left the
// library.
//
// Threading: created, read and destroyed on the GUI thread, where the state tables live and
// processingChanged() is emitted; starting, cancelling and setProcessing may come from any
// thread. The task table lives on the "com.orvanta.backgroundtasks" queue; the tasks run on
// the background pool. A task waits for each vector on its own thread; cancelling the task
// ends that wait at once. Owned by the library manager; destroying the pipeline stops and
// waits for every task.
class FolderPipeline : public QObject {
    Q_OBJECT

public:
    using State = FolderProcessingState;

    // What the tasks use. The requester must outlive the pipeline.
    struct Services {
        std::function<EmbeddingStore&()> store;
        EmbeddingRequester* embeddings = nullptr;
        // The library's root folder paths; called on the tasks' threads.
        std::function<QStringList()> libraryRoots;
    };

    explicit FolderPipeline(Services services, QObject* parent = nullptr);
    ~FolderPipeline() override; // stops every task and waits for it

    // ---- Processing state (GUI thread) ----
    const FolderProcessingStatusMap& status() const { return m_status; }
    const FolderProcessingProgressMap& progress() const { return m_progress; }
    const FolderProcessingDetailsMap& details() const { return m_details; }
    // Folders whose last completed run left files without a vector; any new state of a
    // folder drops its entry.
    const FolderVectorFailuresMap& vectorFailures() const { return m_vectorFailures; }
    // Prints the "🔄 setProcessing: " line on the calling thread and applies the update on
    // the GUI thread; a value not given leaves that entry as it was. Any thread.
    void setProcessing(const QString& folderPath, std::optional<State> state,
                       std::optional<double> progress, std::optional<QString> details);
    // The state the sidebar shows: a root's completed mark yields to an enclosing root's.
    State processingState(const QString& folderPath) const;
    bool hasCompletedNestedLibraryFolder(const QString& folderPath) const;

    // ---- Tasks (any thread) ----
    // Thumbnails, then vectors, for `files` of the folder in a task that replaces the
    // folder's running one. An empty list does nothing.
    void startBackgroundProcessing(const QList<QUrl>& files, const QString& folderPath);
    // Cancel a folder's task (it stops before its next file) and return at once; the loud
    // form also resets the folder's state to idle.
    void cancelBackgroundTask(const QString& folderPath);
    void cancelBackgroundTaskSilently(const QString& folderPath);
    // Cancels every task and resets every folder with a state to idle.
    void cancelAllBackgroundTasks();
    // Cancels every task and returns once the cancellations have reached the task table.
    // GUI thread.
    void stopAllTasks();

signals:
    // After every applied update of the state tables.
    void processingChanged();
    // The same update, naming the folder whose entries changed, so that a view can redraw
    // that folder alone.
    void folderProcessingChanged(const QString& folderPath);

private:
    // The vector a task waits for; defined with the pipeline.
    class VectorWait;
    // One run of a task, phase by phase; defined with the pipeline.
    class Run;
    // A folder's task: its cancellation flags, the vector it waits for and its completion. A
    // task replaced by a newer one for the same folder leaves the folder's state to the
    // newer task.
    struct BackgroundTask {
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<std::atomic<bool>> replaced;
        std::shared_ptr<VectorWait> vectorWait;
        QFuture<void> future;
        void cancel() const;
        void replace() const;
    };
    void processFolderInBackground(const QList<QUrl>& files, const QString& folderKey,
                                   std::shared_ptr<const std::atomic<bool>> cancelledFlag,
                                   std::shared_ptr<const std::atomic<bool>> replacedFlag,
                                   const std::shared_ptr<VectorWait>& vectorWait);
    // On the task queue: removes the folder's task from the table and returns it.
    std::optional<BackgroundTask> takeBackgroundTask(const QString& folderPath);
    // setProcessing that also records, with the state, the run's files without a vector.
    // An update from a task is dropped when `runCancelled` is set by the time it reaches
    // the GUI thread.
    void setProcessing(const QString& folderPath, std::optional<State> state,
                       std::optional<double> progress, std::optional<QString> details,
                       std::optional<FolderVectorFailures> failures,
                       std::shared_ptr<const std::atomic<bool>> runCancelled = nullptr);
    void applyProcessingUpdate(const QString& folderPath, std::optional<State> state,
                               std::optional<double> progress, std::optional<QString> details,
                               std::optional<FolderVectorFailures> failures);

    Services m_services;
    FolderProcessingStatusMap m_status;
    FolderProcessingProgressMap m_progress;
    FolderProcessingDetailsMap m_details;
    FolderVectorFailuresMap m_vectorFailures;

    // Updates from the tasks and from other threads reach the state tables through it.
    orv::OwnerChannel m_toPipeline;

    // Every task started and not yet seen finished, also those no longer in the table. Not
    // an orv::OwnedWork, whose work has one owner's thread and one stop for all of it: tasks
    // are started from any thread and cancelled one folder at a time (a flag and the vector
    // wait, which ends at once), and a cancelled task still runs to print its stop line and
    // leave its folder idle. What it shares with OwnedWork it keeps: destroying the pipeline
    // cancels every task and waits for it.
    std::mutex m_startedMutex;
    QList<BackgroundTask> m_started;

    // Touched only on the task queue.
    QHash<QString, BackgroundTask> m_backgroundTasks;
    std::unique_ptr<orv::SerialQueue> m_taskQueue; // "com.orvanta.backgroundtasks"
};
