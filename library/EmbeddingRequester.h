#pragma once

#include "platform/OwnedWork.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Asks a window's engine for an image's vector. The library owns no engine: each main window
// registers itself as a provider while it is shown, and the first one registered answers.
// A call ends with the provider's answer, or with none once the expiry (10 s) has passed with
// no answer (no window open, or the engine still busy), once it is cancelled, or once the
// requester goes. A provider that goes while it computes hands its calls to the next one.
//
// Threading: lives on the GUI thread, where providers are registered and called. Calls are
// made, waited for and cancelled on any thread; the GUI thread must not wait for one, since
// the answer comes through its event loop. Owned by the library manager.
class EmbeddingRequester : public QObject {
    Q_OBJECT

public:
    using Vector = std::vector<float>;

    // The vector (empty when the engine computed none), and whether the engine's inference
    // process ended while it computed it, so that the same call may succeed once a new
    // process is up.
    struct Answer {
        std::optional<Vector> vector;
        bool inferenceEnded = false;
    };

    // A window's engine: the vector of `image`, the thumbnail of the file named `filename`.
    // Called on the GUI thread; the future may end on any thread. A future that ends without
    // a result counts as no answer.
    using Provider = std::function<QFuture<Answer>(const QImage& image, const QString& filename)>;

    class Call;

    explicit EmbeddingRequester(QObject* parent = nullptr);
    ~EmbeddingRequester() override; // ends every open call with none

    // Registers `provider` until removeProvider(owner) or until `owner` is destroyed. GUI
    // thread.
    void addProvider(QObject* owner, Provider provider);
    void removeProvider(QObject* owner);

    // The vector of `image`, the thumbnail of the file named `filename`. Any thread.
    Call requestImageEmbedding(const QImage& image, const QString& filename);
    // The file's thumbnail (made when missing) and then its vector: none without a thumbnail,
    // and then no provider is asked. The future always ends with a result. Any thread.
    QFuture<std::optional<Vector>> computeImageEmbedding(const QUrl& url);

    // The expiry in seconds (10 by default). Any thread.
    void setTimeout(double seconds);

private:
    struct Pending;
    struct Registration {
        QPointer<QObject> owner;
        Provider provider;
    };

    // GUI thread: hands the call to the first provider, which answers it.
    void ask(const std::shared_ptr<Pending>& pending);
    void providerGone(QObject* owner);

    // The open calls, so that they end when the requester goes; guarded by m_mutex.
    std::mutex m_mutex;
    QList<std::weak_ptr<Pending>> m_open;
    bool m_closed = false;
    std::atomic<double> m_timeout{10.0};
    QList<Registration> m_providers; // GUI thread, in registration order
    orv::OwnedWork m_work;           // thumbnail reads of computeImageEmbedding()
    // Calls asked on other threads start on the GUI thread through it.
    const orv::OwnerChannel m_guiThread{this};
};

// One open call for a vector. Copies share the call.
class EmbeddingRequester::Call {
public:
    // Ends with one result: the answer, or none.
    QFuture<Answer> future() const;
    // Ends the call with none at once; a later answer is dropped. Any thread.
    void cancel() const;
    // Blocks until the call has ended; never on the GUI thread.
    Answer wait() const;

private:
    friend class EmbeddingRequester;
    explicit Call(std::shared_ptr<Pending> pending) : m_pending(std::move(pending)) {}
    std::shared_ptr<Pending> m_pending;
};
