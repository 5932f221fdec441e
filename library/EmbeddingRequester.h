#pragma once

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThreadPool;

// Asks the windows for an image's vector over the notification pair "ComputeEmbeddingRequest"
// / "ComputeEmbeddingResponse" and waits for the first answer or the expiry.
//
// Threading: the blocking call runs on worker threads; answers and expiries arrive on the
// GUI thread through this object's event loop, so it must live on the GUI thread. Owned by
// the library manager, which calls shutDown() before it waits for the folder pipeline's
// tasks; the requester waits for its own waiting threads when it is destroyed.
class EmbeddingRequester : public QObject {
    Q_OBJECT

public:
    using Vector = std::vector<float>;

    // The notification names; the responder answers with "id" and "vector".
    static const QString requestName;
    static const QString responseName;
    // A response may also say, under this key, that no vector came because the engine's
    // inference process ended while computing it.
    static const QString inferenceEndedKey;

    explicit EmbeddingRequester(QObject* parent = nullptr);
    ~EmbeddingRequester() override;

    // An answer: the vector, and whether the engine's inference process ended while it
    // computed it, so that the same request may succeed once a new process is up.
    struct Answer {
        std::optional<Vector> vector;
        bool inferenceEnded = false;
    };

    // The file's vector, computed from its thumbnail: none when there is no thumbnail, no
    // answer within the expiry, or after shutDown(). Blocks: never call on the GUI thread.
    std::optional<Vector> computeImageEmbeddingNow(const QUrl& url)
    {
        return askImageEmbeddingNow(url).vector;
    }
    // The same with the whole answer.
    Answer askImageEmbeddingNow(const QUrl& url);
    // The same on a thread of waitPool(). Any thread; the GUI thread must not wait on it.
    QFuture<std::optional<Vector>> computeImageEmbedding(const QUrl& url);
    // The expiry in seconds (10 by default). Any thread.
    void setTimeout(double seconds) { m_timeout.store(seconds); }
    // Answers every open request with none and refuses new ones. Any thread.
    void shutDown();

    // Threads that wait for an answer. They sleep while the window's engine computes the
    // vector on the shared pools, so they must not take a place in those pools.
    static QThreadPool* waitPool();

private:
    struct PendingEmbedding;
    using Request = std::shared_ptr<PendingEmbedding>;

    Answer requestImageEmbedding(const QImage& image, const QString& filename);
    void handleResponse(const Request& request, const QVariantMap& userInfo);
    void finish(const Request& request, Answer result);

    // Open requests by id; guarded by m_mutex with `m_shuttingDown`.
    std::mutex m_mutex;
    QHash<QString, Request> m_pending;
    bool m_shuttingDown = false;
    // The waits computeImageEmbedding() started; guarded by m_mutex.
    QList<QFuture<void>> m_waits;
    std::atomic<double> m_timeout{10.0};
};
