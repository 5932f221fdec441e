/*
 * Exercises the shared default notification center. An observer added with a null context is
 * called inside post, on the posting thread. One given a context object is called later through
 * that object's event loop. The queued cases check that removing the token, or destroying the
 * context, stops deliveries already posted, and each test removes its observers by token when
 * done.
 */
#include "platform/NotificationCenter.h"

#include <QtTest>
#include <thread>

class TestNotificationCenter : public QObject {
    Q_OBJECT
private slots:
    void observerWithoutContextRunsSynchronously();
    void contextObserverRunsQueuedOnItsThread();
    void onlyMatchingNamesAreDelivered();
    void removedObserverHearsNothingAlreadyQueued();
    void destroyedContextHearsNothing();
    void observerMayRemoveItselfWhileDelivering();
};

void TestNotificationCenter::observerWithoutContextRunsSynchronously()
{
    auto& center = orv::NotificationCenter::defaultCenter();
    QVariantMap got;
    // With no context the observer runs inside post, so got is already set when the check below
    // runs.
    const auto token = center.addObserver("Sync", nullptr, [&](const QVariantMap& m) { got = m; });
    center.post("Sync", {{"id", "a"}});
    QCOMPARE(got.value("id").toString(), QStringLiteral("a"));
    center.removeObserver(token);
}

void TestNotificationCenter::contextObserverRunsQueuedOnItsThread()
{
    auto& center = orv::NotificationCenter::defaultCenter();
    QObject context;
    QThread* ranOn = nullptr;
    QVariantMap got;
    // The context lives on the test thread, so the observer must run there even though the post
    // comes from another thread.
    const auto token = center.addObserver("Queued", &context, [&](const QVariantMap& m) {
        ranOn = QThread::currentThread();
        got = m;
    });
    std::thread poster([&] {
        center.post("Queued", {{"vector", QVariant::fromValue(QList<float>{1.f, 2.f})}});
    });
    poster.join();
    QVERIFY(got.isEmpty()); // Not delivered until the event loop runs.
    QTRY_VERIFY(!got.isEmpty());
    QCOMPARE(ranOn, QThread::currentThread());
    QCOMPARE(got.value("vector").value<QList<float>>(), (QList<float>{1.f, 2.f}));
    center.removeObserver(token);
}

void TestNotificationCenter::onlyMatchingNamesAreDelivered()
{
    auto& center = orv::NotificationCenter::defaultCenter();
    int a = 0, b = 0;
    const auto ta = center.addObserver("A", nullptr, [&](const QVariantMap&) { ++a; });
    const auto tb = center.addObserver("B", nullptr, [&](const QVariantMap&) { ++b; });
    center.post("A");
    center.post("A");
    center.post("C");
    QCOMPARE(a, 2);
    QCOMPARE(b, 0);
    center.removeObserver(ta);
    center.removeObserver(tb);
    center.post("A");
    QCOMPARE(a, 2);
}

void TestNotificationCenter::removedObserverHearsNothingAlreadyQueued()
{
    auto& center = orv::NotificationCenter::defaultCenter();
    QObject context;
    int calls = 0;
    const auto token = center.addObserver("Late", &context, [&](const QVariantMap&) { ++calls; });
    // The post only queues a call for the context; removing the token before qWait lets the event
    // loop run must drop that call.
    center.post("Late");
    center.removeObserver(token);
    QTest::qWait(50);
    QCOMPARE(calls, 0);
}

void TestNotificationCenter::destroyedContextHearsNothing()
{
    auto& center = orv::NotificationCenter::defaultCenter();
    int calls = 0;
    orv::NotificationCenter::Token token;
    {
        QObject context;
        token = center.addObserver("Gone", &context, [&](const QVariantMap&) { ++calls; });
        // Queued while the context lives; the context is destroyed at the end of this block,
        // before any event runs, and the second post comes after it is gone.
        center.post("Gone");
    }
    center.post("Gone");
    QTest::qWait(50);
    QCOMPARE(calls, 0);
    center.removeObserver(token);
}

void TestNotificationCenter::observerMayRemoveItselfWhileDelivering()
{
    // The first-answer-wins pattern: the observer removes itself on the first match.
    auto& center = orv::NotificationCenter::defaultCenter();
    QObject context;
    int calls = 0;
    // Set to 0 first because the lambda reads token by reference when it runs, after addObserver
    // has assigned it.
    orv::NotificationCenter::Token token = 0;
    token = center.addObserver("Once", &context, [&](const QVariantMap&) {
        ++calls;
        center.removeObserver(token);
    });
    center.post("Once");
    // Both posts are queued before either runs, so the removal made in the first delivery must
    // also drop the second.
    center.post("Once");
    QTest::qWait(50);
    QCOMPARE(calls, 1);
}

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
