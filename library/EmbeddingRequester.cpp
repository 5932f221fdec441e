#include "library/EmbeddingRequester.h"

#include "library/LibraryPaths.h"
#include "library/ThumbnailCache.h"
#include "platform/Dispatch.h"
#include "platform/FinishOnce.h"
#include "platform/FutureWatch.h"

#include <mutex>

// One open call. The picture and name are fixed at the start; the provider's future is
// guarded by `mutex`, since a call ends from any thread. Which provider answers is known only
// on the GUI thread.
struct EmbeddingRequester::Pending {
    Pending(QImage image, QString filename) : image(std::move(image)), filename(std::move(filename))
    {
    }

    // Ends the call with `answer` unless it has ended already; true when this ended it.
    bool finish(Answer answer)
    {
        if (!result.finish(std::move(answer)))
            return false;
        QFuture<Answer> unneeded;
        {
            std::lock_guard<std::mutex> lock(mutex);
            unneeded = asked;
        }
        // A provider still computing may stop; its late answer is dropped in any case.
        if (unneeded.isValid() && !unneeded.isFinished())
            unneeded.cancel();
        return true;
    }

    bool isOpen() const { return !result.isFinished(); }

    const QImage image;
    const QString filename;

    const orv::FinishOnce<Answer> result;
    std::mutex mutex;
    QFuture<Answer> asked;

    // GUI thread: the provider asked, and whether one was; a call asked of none waits for
    // the expiry.
    QPointer<QObject> answeringOwner;
    bool providerAsked = false;
};

QFuture<EmbeddingRequester::Answer> EmbeddingRequester::Call::future() const
{
    return m_pending->result.future();
}

void EmbeddingRequester::Call::cancel() const
{
    m_pending->finish({});
}

EmbeddingRequester::Answer EmbeddingRequester::Call::wait() const
{
    QFuture<Answer> ended = future();
    ended.waitForFinished();
    return ended.resultCount() > 0 ? ended.result() : Answer{};
}

EmbeddingRequester::EmbeddingRequester(QObject* parent) : QObject(parent) {}

EmbeddingRequester::~EmbeddingRequester()
{
    QList<std::weak_ptr<Pending>> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        open.swap(m_open);
    }
    for (const std::weak_ptr<Pending>& weak : std::as_const(open))
        if (const std::shared_ptr<Pending> pending = weak.lock())
            pending->finish({});
    m_work.stop();
}

void EmbeddingRequester::setTimeout(double seconds)
{
    m_timeout.store(seconds);
}

void EmbeddingRequester::addProvider(QObject* owner, Provider provider)
{
    removeProvider(owner);
    m_providers.append({owner, std::move(provider)});
    connect(owner, &QObject::destroyed, this, [this, owner] { providerGone(owner); });
}

void EmbeddingRequester::removeProvider(QObject* owner)
{
    if (m_providers.removeIf([owner](const Registration& r) { return r.owner == owner; }) == 0)
        return;
    disconnect(owner, &QObject::destroyed, this, nullptr);
    providerGone(owner);
}

void EmbeddingRequester::providerGone(QObject* owner)
{
    m_providers.removeIf(
        [owner](const Registration& r) { return r.owner.isNull() || r.owner == owner; });
    QList<std::shared_ptr<Pending>> handedOver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::weak_ptr<Pending>& weak : std::as_const(m_open))
            if (const std::shared_ptr<Pending> pending = weak.lock())
                if (pending->providerAsked &&
                    (pending->answeringOwner == owner || pending->answeringOwner.isNull()))
                    handedOver.append(pending);
    }
    for (const std::shared_ptr<Pending>& pending : std::as_const(handedOver))
        ask(pending);
}

EmbeddingRequester::Call EmbeddingRequester::requestImageEmbedding(const QImage& image,
                                                                   const QString& filename)
{
    auto pending = std::make_shared<Pending>(image, filename);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) {
            pending->finish({});
            return Call(pending);
        }
        m_open.removeIf([](const std::weak_ptr<Pending>& weak) {
            const std::shared_ptr<Pending> open = weak.lock();
            return !open || !open->isOpen();
        });
        m_open.append(pending);
    }
    // The expiry runs on this object's timer whatever thread asked; the expiry and the
    // answer both end the call, and whichever comes second finds it ended.
    m_guiThread.send([this, pending] {
        orv::after(m_timeout.load(), this, [pending] { pending->finish({}); });
        ask(pending);
    });
    return Call(pending);
}

void EmbeddingRequester::ask(const std::shared_ptr<Pending>& pending)
{
    if (!pending->isOpen())
        return;
    m_providers.removeIf([](const Registration& r) { return r.owner.isNull(); });
    // With no window open the call waits for one until the expiry.
    pending->answeringOwner = nullptr;
    pending->providerAsked = false;
    if (m_providers.isEmpty())
        return;
    // A copy: the provider may spin the event loop, and registrations change meanwhile.
    const Registration first = m_providers.first();
    pending->answeringOwner = first.owner;
    pending->providerAsked = true;
    const QFuture<Answer> asked = first.provider(pending->image, pending->filename);
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        pending->asked = asked;
    }
    orv::whenFinished(asked, this, [pending](const QFuture<Answer>& ended) {
        // A provider that went before it answered has handed the call on already.
        if (!ended.isCanceled() && ended.resultCount() > 0)
            pending->finish(ended.result());
    });
}

QFuture<std::optional<EmbeddingRequester::Vector>>
EmbeddingRequester::computeImageEmbedding(const QUrl& url)
{
    // None unless a vector was delivered, also when the continuations holding it are dropped
    // because the requester went.
    const orv::FinishOnce<std::optional<Vector>> delivery(std::in_place, std::nullopt);
    const QFuture<std::optional<QImage>> thumbnail =
        m_work.run(orv::Qos::UserInitiated, [path = urlPath(url)](orv::OwnedWork::Stopping) {
            return ThumbnailCache::generateThumbnail(path);
        });
    orv::whenFinished(thumbnail, this, [this, url, delivery](const auto& made) {
        if (made.isCanceled() || made.resultCount() == 0 || !made.result()) {
            delivery.finish(std::nullopt);
            return;
        }
        const Call call = requestImageEmbedding(*made.result(), url.fileName());
        orv::whenFinished(call.future(), this, [delivery](const QFuture<Answer>& answered) {
            delivery.finish(answered.resultCount() > 0 ? answered.result().vector : std::nullopt);
        });
    });
    return delivery.future();
}
