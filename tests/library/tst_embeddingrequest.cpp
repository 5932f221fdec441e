// The embedding request over notifications: the first answer with the request's id wins,
// others are ignored, and nobody answering gives none after the expiry.

#include "EmbeddingResponder.h"
#include "MediaFixtures.h"
#include "library/OrvManage.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using Vector = OrvManage::Vector;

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

    void requestCarriesTheThumbnail()
    {
        EmbeddingResponder responder({0.5f, 0.5f});
        const auto result = compute(QUrl::fromLocalFile(photoPath()));
        QCOMPARE(result, std::optional<Vector>(Vector{0.5f, 0.5f}));
        QCOMPARE(responder.requestCount(), 1);
        QCOMPARE(responder.filenames(), QStringList{"photo.jpg"});
        QCOMPARE(responder.images().first().size(), QSize(600, 800)); // upright thumbnail
        QVERIFY(QUuid::fromString(responder.ids().first()).isNull() == false);
        QCOMPARE(responder.ids().first(), responder.ids().first().toUpper());
    }

    void firstAnswerWins()
    {
        EmbeddingResponder first({1.0f});
        EmbeddingResponder second({2.0f});
        QCOMPARE(compute(QUrl::fromLocalFile(photoPath())), std::optional<Vector>(Vector{1.0f}));
        QCOMPARE(second.requestCount(), 1); // it answered too, and was not heard
    }

    void answerForAnotherRequestIsIgnored()
    {
        EmbeddingResponder responder;
        responder.setAnswer([](const QString&, const QString&) {
            // Someone else's answer arrives first.
            EmbeddingResponder::postResponse(QStringLiteral("SOMEONE-ELSE"),
                                             QVariant::fromValue(std::vector<float>{9.0f}));
            return QVariant::fromValue(std::vector<float>{3.0f});
        });
        QCOMPARE(compute(QUrl::fromLocalFile(photoPath())), std::optional<Vector>(Vector{3.0f}));
    }

    void answerValues_data()
    {
        QTest::addColumn<QVariant>("vector");
        QTest::addColumn<std::optional<Vector>>("expected");
        QTest::newRow("empty array")
            << QVariant::fromValue(std::vector<float>{}) << std::optional<Vector>(Vector{});
        QTest::newRow("QList of floats") << QVariant::fromValue(QList<float>{4.0f, 5.0f})
                                         << std::optional<Vector>(Vector{4.0f, 5.0f});
        QTest::newRow("no vector") << QVariant() << std::optional<Vector>();
        QTest::newRow("wrong type") << QVariant(QStringLiteral("1,2")) << std::optional<Vector>();
        QTest::newRow("doubles") << QVariant::fromValue(QList<double>{1.0})
                                 << std::optional<Vector>();
    }
    void answerValues()
    {
        QFETCH(QVariant, vector);
        QFETCH(std::optional<Vector>, expected);
        EmbeddingResponder responder;
        responder.setAnswer([vector](const QString&, const QString&) { return vector; });
        QCOMPARE(compute(QUrl::fromLocalFile(photoPath())), expected);
    }

    void nobodyAnsweringExpires()
    {
        m_manager->setEmbeddingRequestTimeoutForTesting(0.3);
        EmbeddingResponder responder;
        responder.setSilent(true);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(compute(QUrl::fromLocalFile(photoPath())), std::optional<Vector>());
        QVERIFY(timer.elapsed() >= 250);
        QCOMPARE(responder.requestCount(), 1);
        // A late answer is ignored and harmless.
        EmbeddingResponder::postResponse(responder.ids().first(),
                                         QVariant::fromValue(std::vector<float>{1.0f}));
        QTest::qWait(50);
    }

    void manyWaitingRequestsLeaveThePoolsToTheAnswer()
    {
        // The window computes each answer on the shared user-initiated pool. More open
        // requests than that pool has threads must still all be answered.
        m_manager->setEmbeddingRequestTimeoutForTesting(5.0);
        EmbeddingResponder responder;
        responder.setSilent(true);
        QObject context;
        const auto token = orv::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("ComputeEmbeddingRequest"), &context, [](const QVariantMap& info) {
                const QString id = info.value(QStringLiteral("id")).toString();
                orv::runAsync(orv::Qos::UserInitiated, [id] {
                    orv::postToMain([id] {
                        EmbeddingResponder::postResponse(
                            id, QVariant::fromValue(std::vector<float>{3.0f}));
                    });
                });
            });
        const int count = orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount() + 2;
        QList<QFuture<std::optional<Vector>>> futures;
        for (int i = 0; i < count; ++i)
            futures << m_manager->computeImageEmbedding(QUrl::fromLocalFile(photoPath()));
        for (const auto& future : futures)
            QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
        orv::NotificationCenter::defaultCenter().removeObserver(token);
        for (const auto& future : futures)
            QCOMPARE(future.result(), std::optional<Vector>(Vector{3.0f})); // none expired
    }

    void noThumbnailMeansNoRequest()
    {
        const QString text = m_dir.path() + "/notes.jpg";
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        file.close();
        EmbeddingResponder responder;
        QCOMPARE(compute(QUrl::fromLocalFile(text)), std::optional<Vector>());
        QCOMPARE(responder.requestCount(), 0);
    }

    void destroyingTheManagerEndsOpenRequests()
    {
        EmbeddingResponder responder;
        responder.setSilent(true);
        auto future = m_manager->computeImageEmbedding(QUrl::fromLocalFile(photoPath()));
        QTRY_COMPARE(responder.requestCount(), 1);
        m_manager.reset();
        QVERIFY(future.isFinished());
        QCOMPARE(future.result(), std::optional<Vector>());
    }

private:
    std::optional<Vector> compute(const QUrl& url)
    {
        auto future = m_manager->computeImageEmbedding(url);
        // The answer arrives through this thread's event loop: wait by spinning it.
        QDeadlineTimer deadline(15000);
        while (!future.isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        if (!future.isFinished())
            return std::optional<Vector>(Vector{-1.0f}); // shows up as a mismatch
        return future.result();
    }
    QString photoPath() const { return m_dir.path() + "/photo.jpg"; }

    QTemporaryDir m_dir;
    std::unique_ptr<OrvManage> m_manager;
};

QTEST_MAIN(TestEmbeddingRequest)
#include "tst_embeddingrequest.moc"
