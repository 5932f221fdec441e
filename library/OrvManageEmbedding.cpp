// Image vectors asked of the windows over the notification pair
// "ComputeEmbeddingRequest" / "ComputeEmbeddingResponse".

#include "library/LibraryPaths.h"
#include "library/OrvManage.h"
#include "library/OrvManageInternal.h"
#include "library/ThumbnailCache.h"
#include "platform/NotificationCenter.h"

#include <QPromise>
#include <QThreadPool>
#include <QUuid>

namespace {

const QString kRequestName = QStringLiteral("ComputeEmbeddingRequest");
const QString kResponseName = QStringLiteral("ComputeEmbeddingResponse");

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

// Threads that wait for an embedding answer. They sleep while the window's engine computes
// the vector on the shared pools, so they must not take a place in those pools: enough
// waiting edits would leave the engine no thread to answer them with.
QThreadPool* embeddingWaitPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // Deliberately leaked, like the global pools.
        p->setMaxThreadCount(64);
        return p;
    }();
    return pool;
}

} // namespace

void OrvManage::setEmbeddingRequestTimeoutForTesting(double seconds)
{
    m_embeddingTimeout.store(seconds);
}

QFuture<std::optional<OrvManage::Vector>> OrvManage::computeImageEmbedding(const QUrl& url)
{
    auto promise = std::make_shared<QPromise<std::optional<Vector>>>();
    QFuture<std::optional<Vector>> future = promise->future();
    promise->start();
    runTracked(embeddingWaitPool(), [this, url, promise] {
        promise->addResult(computeImageEmbeddingNow(url));
        promise->finish();
    });
    return future;
}

std::optional<OrvManage::Vector> OrvManage::computeImageEmbeddingNow(const QUrl& url)
{
    const std::optional<QImage> thumbnail = ThumbnailCache::generateThumbnail(urlPath(url));
    if (!thumbnail)
        return std::nullopt;
    return requestImageEmbedding(*thumbnail, url.fileName());
}

std::optional<OrvManage::Vector> OrvManage::requestImageEmbedding(const QImage& image,
                                                                  const QString& filename)
{
    auto request = std::make_shared<PendingEmbedding>();
    request->id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::future<std::optional<Vector>> answer = request->result.get_future();
    {
        std::lock_guard<std::mutex> lock(m_embeddingMutex);
        if (m_shuttingDown)
            return std::nullopt;
        m_pendingEmbeddings.insert(request->id, request);
    }

    // Registered before the post, so that no answer can slip past; delivered on the GUI
    // thread through this manager's event loop.
    auto& center = orv::NotificationCenter::defaultCenter();
    const quint64 token =
        center.addObserver(kResponseName, this, [this, request](const QVariantMap& userInfo) {
            handleEmbeddingResponse(request, userInfo);
        });
    bool alreadyAnswered = false;
    {
        std::lock_guard<std::mutex> lock(m_embeddingMutex);
        request->observerToken = token;
        alreadyAnswered = request->answered;
    }
    if (alreadyAnswered) {
        // Shut down between the two steps: nothing will remove the observer otherwise.
        center.removeObserver(token);
        return answer.get();
    }

    center.post(kRequestName, {{QStringLiteral("id"), request->id},
                               {QStringLiteral("image"), QVariant::fromValue(image)},
                               {QStringLiteral("filename"), filename}});
    orv::after(m_embeddingTimeout.load(), this,
               [this, request] { expireEmbeddingRequest(request); });
    return answer.get();
}

void OrvManage::handleEmbeddingResponse(const std::shared_ptr<PendingEmbedding>& request,
                                        const QVariantMap& userInfo)
{
    const QVariant id = userInfo.value(QStringLiteral("id"));
    if (id.metaType() != QMetaType::fromType<QString>() || id.toString() != request->id)
        return;
    finishEmbeddingRequest(request, vectorFrom(userInfo.value(QStringLiteral("vector"))));
}

void OrvManage::expireEmbeddingRequest(const std::shared_ptr<PendingEmbedding>& request)
{
    finishEmbeddingRequest(request, std::nullopt);
}

void OrvManage::finishEmbeddingRequest(const std::shared_ptr<PendingEmbedding>& request,
                                       std::optional<Vector> result)
{
    quint64 token = 0;
    {
        std::lock_guard<std::mutex> lock(m_embeddingMutex);
        if (request->answered)
            return;
        request->answered = true;
        token = request->observerToken;
        m_pendingEmbeddings.remove(request->id);
    }
    if (token != 0)
        orv::NotificationCenter::defaultCenter().removeObserver(token);
    request->result.set_value(std::move(result));
}

void OrvManage::resolvePendingEmbeddingRequests()
{
    QList<std::shared_ptr<PendingEmbedding>> open;
    {
        std::lock_guard<std::mutex> lock(m_embeddingMutex);
        m_shuttingDown = true;
        open = m_pendingEmbeddings.values();
    }
    for (const auto& request : open)
        finishEmbeddingRequest(request, std::nullopt);
}
