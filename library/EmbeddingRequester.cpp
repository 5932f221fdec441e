#include "library/EmbeddingRequester.h"

#include "library/LibraryPaths.h"
#include "library/ThumbnailCache.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <QPromise>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <future>

const QString EmbeddingRequester::requestName = QStringLiteral("ComputeEmbeddingRequest");
const QString EmbeddingRequester::responseName = QStringLiteral("ComputeEmbeddingResponse");
const QString EmbeddingRequester::inferenceEndedKey = QStringLiteral("inferenceEnded");

namespace {

// The answer's "vector" when it is an array of 32-bit floats, in either container.
std::optional<std::vector<float>> vectorFrom(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<std::vector<float>>())
        return value.value<std::vector<float>>();
    if (value.metaType() == QMetaType::fromType<QList<float>>()) {
        const QList<float> list = value.value<QList<float>>();
        return std::vector<float>(list.begin(), list.end());
    }
    return std::nullopt;
}

} // namespace

// One open request. `answered` and `observerToken` are guarded by the requester's mutex;
// the waiting worker holds the future of `result`.
struct EmbeddingRequester::PendingEmbedding {
    QString id;
    bool answered = false;
    quint64 observerToken = 0;
    std::promise<Answer> result;
};

EmbeddingRequester::EmbeddingRequester(QObject* parent) : QObject(parent) {}

EmbeddingRequester::~EmbeddingRequester()
{
    shutDown();
    QList<QFuture<void>> waits;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        waits = m_waits;
    }
    for (QFuture<void>& wait : waits)
        wait.waitForFinished();
}

QThreadPool* EmbeddingRequester::waitPool()
{
    // Enough waiting edits would otherwise leave the engine no thread to answer them with.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // Deliberately leaked, like the global pools.
        p->setMaxThreadCount(64);
        return p;
    }();
    return pool;
}

EmbeddingRequester::Answer EmbeddingRequester::askImageEmbeddingNow(const QUrl& url)
{
    const std::optional<QImage> thumbnail = ThumbnailCache::generateThumbnail(urlPath(url));
    if (!thumbnail)
        return {};
    return requestImageEmbedding(*thumbnail, url.fileName());
}

QFuture<std::optional<EmbeddingRequester::Vector>>
EmbeddingRequester::computeImageEmbedding(const QUrl& url)
{
    auto promise = std::make_shared<QPromise<std::optional<Vector>>>();
    QFuture<std::optional<Vector>> future = promise->future();
    promise->start();
    QFuture<void> wait = QtConcurrent::run(waitPool(), [this, url, promise] {
        promise->addResult(computeImageEmbeddingNow(url));
        promise->finish();
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waits.removeIf([](const QFuture<void>& w) { return w.isFinished(); });
    m_waits.append(wait);
    return future;
}

EmbeddingRequester::Answer EmbeddingRequester::requestImageEmbedding(const QImage& image,
                                                                     const QString& filename)
{
    auto request = std::make_shared<PendingEmbedding>();
    request->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::future<Answer> answer = request->result.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_shuttingDown)
            return {};
        m_pending.insert(request->id, request);
    }

    // Registered before the post, so that no answer can slip past; delivered on the GUI
    // thread through this object's event loop.
    auto& center = orv::NotificationCenter::defaultCenter();
    const quint64 token =
        center.addObserver(responseName, this, [this, request](const QVariantMap& userInfo) {
            handleResponse(request, userInfo);
        });
    bool alreadyAnswered = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        request->observerToken = token;
        alreadyAnswered = request->answered;
    }
    if (alreadyAnswered) {
        // Shut down between the two steps: nothing will remove the observer otherwise.
        center.removeObserver(token);
        return answer.get();
    }

    center.post(requestName, {{QStringLiteral("id"), request->id},
                              {QStringLiteral("image"), QVariant::fromValue(image)},
                              {QStringLiteral("filename"), filename}});
    orv::after(m_timeout.load(), this, [this, request] { finish(request, {}); });
    return answer.get();
}

void EmbeddingRequester::handleResponse(const Request& request, const QVariantMap& userInfo)
{
    const QVariant id = userInfo.value(QStringLiteral("id"));
    if (id.metaType() != QMetaType::fromType<QString>() || id.toString() != request->id)
        return;
    const QVariant ended = userInfo.value(inferenceEndedKey);
    finish(request, {vectorFrom(userInfo.value(QStringLiteral("vector"))),
                     ended.metaType() == QMetaType::fromType<bool>() && ended.toBool()});
}

void EmbeddingRequester::finish(const Request& request, Answer result)
{
    quint64 token = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request->answered)
            return;
        request->answered = true;
        token = request->observerToken;
        m_pending.remove(request->id);
    }
    if (token != 0)
        orv::NotificationCenter::defaultCenter().removeObserver(token);
    request->result.set_value(std::move(result));
}

void EmbeddingRequester::shutDown()
{
    QList<Request> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shuttingDown = true;
        open = m_pending.values();
    }
    for (const Request& request : open)
        finish(request, {});
}
