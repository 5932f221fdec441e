// Vectors asked of the windows: the first registered provider answers, a call ends with none
// after the expiry when nobody answers, a cancelled call ends at once, and a provider that
// goes while it computes hands its calls on.

#include "EmbeddingResponder.h"
#include "MediaFixtures.h"
#include "library/EmbeddingRequester.h"
#include "library/OrvManage.h"
#include "platform/Dispatch.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using Vector = std::vector<float>;
using Answer = EmbeddingRequester::Answer;

class TestEmbeddingRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").toUtf8());
        QVERIFY(MediaFixtures::writeJpeg(photoPath(), QSize(1200, 900), 6u));
    }

    void init()
    {
        OrvManage::Options options;
        options.startUp = OrvManage::StartUp::None;
        m_manager = std::make_unique<OrvManage>(options);
    }
    void cleanup() { m_manager.reset(); }

    void callCarriesTheThumbnail()
    {
        EmbeddingResponder responder(requester(), {0.5f, 0.5f});
        QCOMPARE(compute(QUrl::fromLocalFile(photoPath())),
                 std::optional<Vector>(Vector{0.5f, 0.5f}));
        QCOMPARE(responder.filenames(), QStringList{"photo.jpg"});
        QCOMPARE(responder.images().first().size(), QSize(600, 800)); // upright thumbnail
    }

    // Only the first window computes; the others are not asked.
    void firstProviderAnswers()
    {
        EmbeddingResponder first(requester(), {1.0f});
        EmbeddingResponder second(requester(), {2.0f});
        QCOMPARE(compute(QUrl::fromLocalFile(photoPath())), std::optional<Vector>(Vector{1.0f}));
        QCOMPARE(first.requestCount(), 1);
        QCOMPARE(second.requestCount(), 0);
    }

    void answerValues_data()
    {
        QTest::addColumn<std::optional<Vector>>("vector");
        QTest::newRow("a vector") << std::optional<Vector>(Vector{4.0f, 5.0f});
        QTest::newRow("empty vector") << std::optional<Vector>(Vector{});
        QTest::newRow("no vector") << std::optional<Vector>();
    }
    void answerValues()
    {
        QFETCH(std::optional<Vector>, vector);
        EmbeddingResponder responder(requester());
        responder.setAnswer([vector](const QString&) { return vector; });
        QCOMPARE(compute(QUrl::fromLocalFile(photoPath())), vector);
    }

    // With no window, or a window whose engine does not answer, the call expires with none.
    void nobodyAnsweringExpires_data()
    {
        QTest::addColumn<bool>("withProvider");
        QTest::newRow("no window") << false;
        QTest::newRow("silent window") << true;
    }
    void nobodyAnsweringExpires()
    {
        QFETCH(bool, withProvider);
        requester().setTimeout(0.3);
        std::unique_ptr<EmbeddingResponder> responder;
        if (withProvider) {
            responder = std::make_unique<EmbeddingResponder>(requester());
            responder->setSilent(true);
        }
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(compute(QUrl::fromLocalFile(photoPath())), std::optional<Vector>());
        QVERIFY(timer.elapsed() >= 250);
        if (responder)
            QCOMPARE(responder->requestCount(), 1);
    }

    // A cancelled call ends at once with none, from any thread, and the late answer is
    // dropped.
    void cancelEndsTheCallAtOnce()
    {
        requester().setTimeout(30.0);
        EmbeddingResponder responder(requester());
        responder.setSilent(true);
        const EmbeddingRequester::Call call =
            requester().requestImageEmbedding(picture(), QStringLiteral("c.jpg"));
        QTRY_COMPARE(responder.requestCount(), 1);
        QThread* canceller = QThread::create([call] { call.cancel(); });
        canceller->start();
        QVERIFY(canceller->wait(5000));
        delete canceller;
        QVERIFY(call.future().isFinished());
        QCOMPARE(call.future().result().vector, std::optional<Vector>());
        responder.setSilent(false);
        call.cancel(); // harmless a second time
        QCOMPARE(call.future().resultCount(), 1);
    }

    // A worker waiting for a call is released by the cancel; no thread waits for the expiry.
    void cancelReleasesAWaitingWorker()
    {
        requester().setTimeout(30.0);
        EmbeddingResponder responder(requester());
        responder.setSilent(true);
        const EmbeddingRequester::Call call =
            requester().requestImageEmbedding(picture(), QStringLiteral("w.jpg"));
        QFuture<Answer> waited =
            orv::runAsync(orv::Qos::Background, [call] { return call.wait(); });
        QTRY_COMPARE(responder.requestCount(), 1);
        QElapsedTimer timer;
        timer.start();
        call.cancel();
        waited.waitForFinished();
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(waited.result().vector, std::optional<Vector>());
    }

    // The window asked closes before it answers: the next window answers, or with none
    // left the call expires.
    void providerClosedMidCall_data()
    {
        QTest::addColumn<bool>("anotherWindow");
        QTest::newRow("another window answers") << true;
        QTest::newRow("no window left") << false;
    }
    void providerClosedMidCall()
    {
        QFETCH(bool, anotherWindow);
        requester().setTimeout(anotherWindow ? 30.0 : 0.5);
        auto closing = std::make_unique<EmbeddingResponder>(requester());
        closing->setSilent(true);
        std::unique_ptr<EmbeddingResponder> next;
        if (anotherWindow)
            next = std::make_unique<EmbeddingResponder>(requester(), Vector{7.0f});
        const EmbeddingRequester::Call call =
            requester().requestImageEmbedding(picture(), QStringLiteral("p.jpg"));
        QTRY_COMPARE(closing->requestCount(), 1);
        closing.reset();
        QTRY_VERIFY_WITH_TIMEOUT(call.future().isFinished(), 10000);
        if (anotherWindow) {
            QCOMPARE(next->filenames(), QStringList{"p.jpg"});
            QCOMPARE(call.future().result().vector, std::optional<Vector>(Vector{7.0f}));
        } else {
            QCOMPARE(call.future().result().vector, std::optional<Vector>());
        }
    }

    // The engine computes each answer on the shared user-initiated pool. More open calls
    // than that pool has threads must still all be answered: no call holds a pool thread.
    void manyOpenCallsLeaveThePoolsToTheAnswer()
    {
        requester().setTimeout(5.0);
        QObject window;
        requester().addProvider(&window, [](const QImage&, const QString&) {
            return orv::runAsync(orv::Qos::UserInitiated, [] { return Answer{Vector{3.0f}}; });
        });
        const int count = orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount() + 2;
        QList<QFuture<std::optional<Vector>>> futures;
        for (int i = 0; i < count; ++i)
            futures << requester().computeImageEmbedding(QUrl::fromLocalFile(photoPath()));
        for (const auto& future : futures)
            QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
        for (const auto& future : futures)
            QCOMPARE(future.result(), std::optional<Vector>(Vector{3.0f})); // none expired
    }

    void noThumbnailMeansNoCall()
    {
        const QString text = m_dir.path() + "/notes.jpg";
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        file.close();
        EmbeddingResponder responder(requester());
        QCOMPARE(compute(QUrl::fromLocalFile(text)), std::optional<Vector>());
        QCOMPARE(responder.requestCount(), 0);
    }

    void destroyingTheManagerEndsOpenCalls()
    {
        EmbeddingResponder responder(requester());
        responder.setSilent(true);
        auto future = requester().computeImageEmbedding(QUrl::fromLocalFile(photoPath()));
        const EmbeddingRequester::Call call =
            requester().requestImageEmbedding(picture(), QStringLiteral("d.jpg"));
        QTRY_COMPARE(responder.requestCount(), 2);
        m_manager.reset();
        QVERIFY(future.isFinished());
        QCOMPARE(future.result(), std::optional<Vector>());
        QVERIFY(call.future().isFinished());
        QCOMPARE(call.future().result().vector, std::optional<Vector>());
    }

private:
    EmbeddingRequester& requester() { return m_manager->embeddings(); }

    std::optional<Vector> compute(const QUrl& url)
    {
        auto future = requester().computeImageEmbedding(url);
        // The answer arrives through this thread's event loop: wait by spinning it.
        QDeadlineTimer deadline(15000);
        while (!future.isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        if (!future.isFinished())
            return std::optional<Vector>(Vector{-1.0f}); // shows up as a mismatch
        return future.result();
    }
    static QImage picture()
    {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        return image;
    }
    QString photoPath() const { return m_dir.path() + "/photo.jpg"; }

    QTemporaryDir m_dir;
    std::unique_ptr<OrvManage> m_manager;
};

QTEST_MAIN(TestEmbeddingRequest)
#include "tst_embeddingrequest.moc"
