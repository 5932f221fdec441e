#include "library/FolderPipeline.h"

#include "library/EmbeddingRequester.h"
#include "library/LibraryPaths.h"
#include "library/ThumbnailCache.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "store/EmbeddingStore.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The texts keep the library manager's translation context.
QString localized(const char* key)
{
    return QCoreApplication::translate("OrvManage", key);
}

// A progress format with two whole numbers (done, total). Until a translation supplies the
// text for the key, a plain one stands in rather than the bare key.
QString progressText(const char* key, const char* fallback, qsizetype done, qsizetype total)
{
    QString format = localized(key);
    if (format == QLatin1String(key) || format.isEmpty())
        format = QString::fromUtf8(fallback);
    return format.arg(done).arg(total);
}

QString optionalText(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("nil");
}

bool fileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace

// The vector call a task waits for. Cancelling the task cancels the call, so that the task
// stops at once rather than after the answer or the expiry.
class FolderPipeline::VectorWait {
public:
    using Call = EmbeddingRequester::Call;

    // The call's answer, or none at once when the task is cancelled before or meanwhile.
    EmbeddingRequester::Answer wait(const Call& call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cancelled) {
                call.cancel();
                return {};
            }
            m_call = call;
        }
        const EmbeddingRequester::Answer answer = call.wait();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_call.reset();
        return answer;
    }
    void cancel()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
        if (m_call)
            m_call->cancel();
    }

private:
    std::mutex m_mutex;
    bool m_cancelled = false;
    std::optional<Call> m_call;
};

void FolderPipeline::BackgroundTask::cancel() const
{
    cancelled->store(true);
    vectorWait->cancel();
}

void FolderPipeline::BackgroundTask::replace() const
{
    replaced->store(true);
    cancel();
}

FolderPipeline::FolderPipeline(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_toPipeline(this),
      m_taskQueue(std::make_unique<orv::SerialQueue>(QStringLiteral("com.orvanta.backgroundtasks"),
                                                     orv::Qos::Utility))
{
}

FolderPipeline::~FolderPipeline()
{
    QList<BackgroundTask> started;
    {
        std::lock_guard<std::mutex> lock(m_startedMutex);
        started = m_started;
    }
    for (const BackgroundTask& task : started)
        task.cancel();
    for (BackgroundTask& task : started)
        task.future.waitForFinished();
}

// ---- Processing state ----

void FolderPipeline::setProcessing(const QString& folderPath, std::optional<State> state,
                                   std::optional<double> progress, std::optional<QString> details)
{
    setProcessing(folderPath, state, progress, details, std::nullopt);
}

void FolderPipeline::setProcessing(const QString& folderPath, std::optional<State> state,
                                   std::optional<double> progress, std::optional<QString> details,
                                   std::optional<FolderVectorFailures> failures,
                                   std::shared_ptr<const std::atomic<bool>> runCancelled)
{
    orv::logLine(QStringLiteral("🔄 setProcessing: ") + folderPath + QStringLiteral(" -> state: ") +
                 (state ? stateName(*state) : QStringLiteral("nil")) +
                 QStringLiteral(", progress: ") +
                 (progress ? orv::doubleText(*progress) : QStringLiteral("nil")) +
                 QStringLiteral(", details: ") + optionalText(details));
    m_toPipeline.send([this, folderPath, state, progress, details, failures, runCancelled] {
        if (runCancelled && runCancelled->load())
            return;
        applyProcessingUpdate(folderPath, state, progress, details, failures);
    });
}

void FolderPipeline::applyProcessingUpdate(const QString& folderPath, std::optional<State> state,
                                           std::optional<double> progress,
                                           std::optional<QString> details,
                                           std::optional<FolderVectorFailures> failures)
{
    if (state) {
        m_status.insert(folderPath, *state);
        if (failures && failures->failed > 0)
            m_vectorFailures.insert(folderPath, *failures);
        else
            m_vectorFailures.remove(folderPath);
    }
    if (progress)
        m_progress.insert(folderPath, *progress);
    if (details)
        m_details.insert(folderPath, *details);
    emit folderProcessingChanged(folderPath);
    emit processingChanged();
}

FolderPipeline::State FolderPipeline::processingState(const QString& folderPath) const
{
    const State state = m_status.value(folderPath, State::idle);
    if (state != State::completed)
        return state;
    return hasCompletedNestedLibraryFolder(folderPath) ? State::idle : State::completed;
}

bool FolderPipeline::hasCompletedNestedLibraryFolder(const QString& folderPath) const
{
    for (const QString& rootPath : m_services.libraryRoots()) {
        if (rootPath == folderPath || !isPathInside(folderPath, rootPath))
            continue;
        if (m_status.value(rootPath, State::idle) == State::completed)
            return true;
    }
    return false;
}

// ---- Task table ----

std::optional<FolderPipeline::BackgroundTask>
FolderPipeline::takeBackgroundTask(const QString& folderPath)
{
    const auto it = m_backgroundTasks.constFind(folderPath);
    if (it == m_backgroundTasks.constEnd())
        return std::nullopt;
    const BackgroundTask task = *it;
    m_backgroundTasks.erase(it);
    return task;
}

void FolderPipeline::cancelBackgroundTask(const QString& folderPath)
{
    m_taskQueue->async([this, folderPath] {
        if (const std::optional<BackgroundTask> task = takeBackgroundTask(folderPath)) {
            task->cancel();
            orv::logLine(QStringLiteral("🔄 已取消文件夹的后台任务: ") + folderPath);
            setProcessing(folderPath, State::idle, 0.0, QString());
        }
    });
}

void FolderPipeline::cancelBackgroundTaskSilently(const QString& folderPath)
{
    m_taskQueue->async([this, folderPath] {
        if (const std::optional<BackgroundTask> task = takeBackgroundTask(folderPath)) {
            task->replace();
            orv::logLine(QStringLiteral("🔄 静默取消文件夹的后台任务: ") + folderPath);
        }
    });
}

void FolderPipeline::cancelAllBackgroundTasks()
{
    // The state tables belong to the GUI thread; take the folder list there before queuing.
    auto queueCancellation = [this](const QStringList& knownFolders) {
        m_taskQueue->async([this, knownFolders] {
            for (auto it = m_backgroundTasks.constBegin(); it != m_backgroundTasks.constEnd();
                 ++it) {
                it->cancel();
                orv::logLine(QStringLiteral("🔄 已取消后台任务: ") + it.key());
            }
            m_backgroundTasks.clear();
            for (const QString& folder : knownFolders)
                setProcessing(folder, State::idle, 0.0, QString());
        });
    };
    if (orv::isMainThread()) {
        queueCancellation(m_status.keys());
        return;
    }
    m_toPipeline.send([this, queueCancellation] { queueCancellation(m_status.keys()); });
}

void FolderPipeline::stopAllTasks()
{
    cancelAllBackgroundTasks();
    // Let the queued cancellations run, so that no task starts a new file.
    m_taskQueue->sync([] {});
    std::lock_guard<std::mutex> lock(m_startedMutex);
    for (const BackgroundTask& task : m_started)
        task.cancel();
}

// ---- The pipeline ----

void FolderPipeline::startBackgroundProcessing(const QList<QUrl>& files, const QString& folderPath)
{
    if (files.isEmpty())
        return;
    cancelBackgroundTaskSilently(folderPath);
    setProcessing(folderPath, State::thumbnails, 0.0, localized("准备生成缩略图..."));
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto replaced = std::make_shared<std::atomic<bool>>(false);
    auto vectorWait = std::make_shared<VectorWait>();
    const BackgroundTask task{
        cancelled, replaced, vectorWait,
        orv::runAsync(
            orv::Qos::Background, [this, files, folderPath, cancelled, replaced, vectorWait] {
                processFolderInBackground(files, folderPath, cancelled, replaced, vectorWait);
            })};
    {
        std::lock_guard<std::mutex> lock(m_startedMutex);
        m_started.removeIf([](const BackgroundTask& t) { return t.future.isFinished(); });
        m_started.append(task);
    }
    m_taskQueue->async([this, folderPath, task] { m_backgroundTasks.insert(folderPath, task); });
}

// One run of a folder's task on its worker: the thumbnail phase, then the vector phase.
class FolderPipeline::Run {
public:
    Run(FolderPipeline& pipeline, const QList<QUrl>& files, const QString& folderKey,
        std::shared_ptr<const std::atomic<bool>> cancelled,
        std::shared_ptr<const std::atomic<bool>> replaced, std::shared_ptr<VectorWait> vectorWait)
        : m_pipeline(pipeline), m_files(files), m_folderKey(folderKey),
          m_cancelled(std::move(cancelled)), m_replaced(std::move(replaced)),
          m_vectorWait(std::move(vectorWait))
    {
    }

    void process()
    {
        if (!makeThumbnails() || !makeVectors())
            return;
        orv::logLine(QStringLiteral("🎯 向量生成完成: ") + m_folderKey);
        report(State::completed, 1.0, localized("处理完成"),
               FolderVectorFailures{m_failed, m_processed.size()});
        orv::logLine(QStringLiteral("✅ 状态更新为完成: ") + m_folderKey);
    }

private:
    // The lines a phase prints when it stops early or skips a file that is gone.
    struct PhaseLines {
        QString cancelled;
        QString removed;
        QString missing;
    };
    static PhaseLines thumbnailPhase()
    {
        return {QStringLiteral("🔄 缩略图生成任务已取消: "),
                QStringLiteral("⚠️ 文件夹已从库中移除，取消缩略图生成: "),
                QStringLiteral("⚠️ 文件已不存在，跳过缩略图生成: ")};
    }
    static PhaseLines vectorPhase()
    {
        return {QStringLiteral("🔄 向量生成任务已取消: "),
                QStringLiteral("⚠️ 文件夹已从库中移除，取消向量生成: "),
                QStringLiteral("⚠️ 文件在向量生成阶段被删除，跳过: ")};
    }
    enum class Next { process, skip, stop };
    // A file whose vector failed only because the inference process ended under it is asked
    // once more after the others, when a new process is up.
    enum class Attempt { first, last };

    // The run's progress counts only while the run is current: the file under way when it was
    // cancelled or replaced ends later, and its report would land after the state the
    // cancellation or the newer run set, and stay.
    void report(State state, double progress, const QString& details,
                std::optional<FolderVectorFailures> failures = std::nullopt)
    {
        m_pipeline.setProcessing(m_folderKey, state, progress, details, failures, m_cancelled);
    }

    void stop(const QString& line)
    {
        orv::logLine(line + m_folderKey);
        // A newer task for the folder reports its state; an "idle" from this one could arrive
        // after the newer task has finished and would then stay wrong.
        if (!m_replaced->load())
            m_pipeline.setProcessing(m_folderKey, State::idle, 0.0, QString());
    }

    bool stopIfCancelled(const PhaseLines& lines)
    {
        if (!m_cancelled->load())
            return false;
        stop(lines.cancelled);
        return true;
    }

    bool inLibrary(const QString& path) const
    {
        return isPathInsideAny(path, m_pipeline.m_services.libraryRoots());
    }

    bool stopIfRemoved(const PhaseLines& lines, const QString& path)
    {
        if (inLibrary(path))
            return false;
        stop(lines.removed);
        return true;
    }

    // The checks before each file of a phase.
    Next beforeFile(const PhaseLines& lines, const QString& path)
    {
        if (stopIfCancelled(lines))
            return Next::stop;
        if (!fileExists(path)) {
            orv::logLine(lines.missing + path);
            return Next::skip;
        }
        return stopIfRemoved(lines, path) ? Next::stop : Next::process;
    }

    // Makes the missing thumbnails; false when the run stopped.
    bool makeThumbnails()
    {
        orv::logLine(QStringLiteral("🔄 开始生成缩略图: ") + m_folderKey);
        const qsizetype total = m_files.size();
        for (const QUrl& url : m_files) {
            const QString path = urlPath(url);
            const Next next = beforeFile(thumbnailPhase(), path);
            if (next == Next::stop)
                return false;
            if (next == Next::skip)
                continue;
            // The image is not used here: a current cached thumbnail is only checked, not
            // decoded. Checked again right before a write, so that a folder removed meanwhile
            // gets no thumbnail back.
            ThumbnailCache::ensureThumbnail(
                path, [&] { return !m_cancelled->load() && inLibrary(path); });
            const QString thumbnailPath = ThumbnailCache::thumbnailPathFor(path, true);
            if (thumbnailPath.isEmpty())
                continue;
            m_thumbnailPaths.insert(path, thumbnailPath);
            m_processed.append(url);
            orv::logLine(QStringLiteral("✅ 缩略图生成完成: ") + lastPathComponent(path));
            report(State::thumbnails, double(m_processed.size()) / double(total),
                   progressText(QT_TRANSLATE_NOOP("OrvManage", "thumb_progress"), "缩略图: %1/%2",
                                m_processed.size(), total));
        }
        orv::logLine(QStringLiteral("🎯 缩略图生成完成，共 ") + QString::number(m_processed.size()) +
                     QStringLiteral(" 张图片"));
        return true;
    }

    // Makes and stores the vectors of the files with a thumbnail; false when the run stopped.
    bool makeVectors()
    {
        report(State::vectors, 0.0, localized("准备生成向量..."));
        orv::logLine(QStringLiteral("🔄 状态更新为向量生成中: ") + m_folderKey);
        orv::logLine(QStringLiteral("🔄 开始生成向量: ") + m_folderKey);
        for (const QUrl& url : std::as_const(m_processed))
            if (!embedFile(url, Attempt::first))
                return false;
        for (const QUrl& url : std::as_const(m_retries))
            if (!embedFile(url, Attempt::last))
                return false;
        return true;
    }

    // Makes and stores one file's vector; false when the run has to stop.
    bool embedFile(const QUrl& url, Attempt attempt)
    {
        const QString path = urlPath(url);
        const QString name = lastPathComponent(path);
        const Next next = beforeFile(vectorPhase(), path);
        if (next != Next::process)
            return next == Next::skip;
        const double mtime = fileModificationTime(path);
        if (m_pipeline.m_services.store().hasVector(path, mtime)) {
            orv::logLine(QStringLiteral("⏭️ 向量已是最新，跳过: ") + name);
            ++m_done;
            report(State::vectors, vectorShare(),
                   progressText(QT_TRANSLATE_NOOP("OrvManage", "embed_progress"), "向量: %1/%2",
                                m_done, m_processed.size()));
            return true;
        }
        const auto thumbnail = m_thumbnailPaths.constFind(path);
        if (thumbnail == m_thumbnailPaths.constEnd()) {
            orv::logLine(QStringLiteral("⚠️ 缩略图路径不存在，跳过向量生成: ") +
                         path);
            return true;
        }
        // The vector comes from the thumbnail, made again when it went missing meanwhile.
        EmbeddingRequester::Answer answer;
        if (const std::optional<QImage> image = ThumbnailCache::generateThumbnail(path))
            answer = m_vectorWait->wait(
                m_pipeline.m_services.embeddings->requestImageEmbedding(*image, url.fileName()));
        // A task cancelled during the wait stops here, not with a failed file.
        if (stopIfCancelled(vectorPhase()))
            return false;
        const std::optional<std::vector<float>>& vector = answer.vector;
        if (!vector || vector->empty()) {
            if (answer.inferenceEnded && attempt == Attempt::first) {
                orv::logLine(QStringLiteral("🔁 推理进程已退出，稍后重试: ") + name);
                m_retries.append(url);
                return true;
            }
            orv::logLine(QStringLiteral("❌ 向量生成失败: ") + name);
            ++m_failed;
            ++m_done;
            reportComputed();
            return true;
        }
        if (!fileExists(path)) {
            orv::logLine(QStringLiteral(
                             "⚠️ 文件在向量计算后被删除，跳过数据库插入: ") +
                         path);
            return true;
        }
        // The wait for the vector can be long: a folder cancelled or removed meanwhile must
        // not get a row back after its rows were purged.
        if (stopIfCancelled(vectorPhase()) || stopIfRemoved(vectorPhase(), path))
            return false;
        m_pipeline.m_services.store().upsert(path, *thumbnail, *vector, int(vector->size()), mtime);
        orv::logLine(QStringLiteral("✅ 向量生成完成: ") + name);
        ++m_done;
        reportComputed();
        return true;
    }

    double vectorShare() const { return double(m_done) / double(m_processed.size()); }

    void reportComputed()
    {
        report(State::vectors, vectorShare(),
               QStringLiteral("向量: ") + QString::number(m_done) + QLatin1Char('/') +
                   QString::number(m_processed.size()));
    }

    FolderPipeline& m_pipeline;
    const QList<QUrl>& m_files;
    const QString& m_folderKey;
    const std::shared_ptr<const std::atomic<bool>> m_cancelled;
    const std::shared_ptr<const std::atomic<bool>> m_replaced;
    const std::shared_ptr<VectorWait> m_vectorWait;
    QHash<QString, QString> m_thumbnailPaths; // file path -> its cached thumbnail
    QList<QUrl> m_processed;                  // the files with a thumbnail, in order
    QList<QUrl> m_retries;
    qsizetype m_done = 0;
    qsizetype m_failed = 0;
};

void FolderPipeline::processFolderInBackground(
    const QList<QUrl>& files, const QString& folderKey,
    std::shared_ptr<const std::atomic<bool>> cancelledFlag,
    std::shared_ptr<const std::atomic<bool>> replacedFlag,
    const std::shared_ptr<VectorWait>& vectorWait)
{
    Run(*this, files, folderKey, std::move(cancelledFlag), std::move(replacedFlag), vectorWait)
        .process();
}
