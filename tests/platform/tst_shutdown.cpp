#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QtTest>
#include <atomic>
#include <thread>

// Work that outlives the application object must not post into a destroyed event loop: the
// program's last step before the application object goes waits for it.
class TestShutdown : public QObject {
    Q_OBJECT
private slots:
    void runningWorkFinishesBeforeTheApplicationGoesAway();
};

void TestShutdown::runningWorkFinishesBeforeTheApplicationGoesAway()
{
    std::atomic<bool> finished{false};
    {
        int argc = 1;
        char name[] = "tst_shutdown";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QObject context;
        orv::runAsync(orv::Qos::Utility, [&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
            finished = true;
        });
        orv::finishPoolWork();
    }
    QVERIFY(finished);
}

QTEST_APPLESS_MAIN(TestShutdown)
#include "tst_shutdown.moc"
