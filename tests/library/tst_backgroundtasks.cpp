// The per-folder task table and processing state as the library manager publishes them:
// setProcessing, cancellation, the library path test, the state the sidebar shows and the
// shutdown when the manager goes. The pipeline's work itself is tst_folderpipeline's.

#include "EmbeddingResponder.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "library/OrvManage.h"
#include "store/EmbeddingStore.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using State = FolderProcessingState;

namespace {

Folder folder(const QString& path)
{
    return Folder{QUrl::fromLocalFile(path), std::nullopt};
}

} // namespace

class TestBackgroundTasks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").toUtf8());
        m_store = std::make_unique<EmbeddingStore>(m_dir.path() + "/db");
    }

    void init()
    {
        OrvManage::Options options;
        options.startUp = OrvManage::StartUp::None;
        options.store = m_store.get();
        m_manager = std::make_unique<OrvManage>(options);
    }
    void cleanup() { m_manager.reset(); }

    void setProcessingLogsAndUpdatesWhatIsGiven()
    {
        LogCapture log;
        QSignalSpy status(m_manager.get(), &OrvManage::folderProcessingStatusChanged);
        QSignalSpy progress(m_manager.get(), &OrvManage::folderProcessingProgressChanged);
        QSignalSpy details(m_manager.get(), &OrvManage::folderProcessingDetailsChanged);
        m_manager->pipeline().setProcessing("/x/A", State::vectors, 0.25,
                                            QStringLiteral("向量: 1/4"));
        m_manager->pipeline().setProcessing("/x/A", State::completed, std::nullopt, std::nullopt);
        m_manager->pipeline().setProcessing("/x/B", std::nullopt, 0.0, QString());
        QCOMPARE(log.lines(),
                 (QStringList{
                     "🔄 setProcessing: /x/A -> state: vectors, progress: 0.25, details: 向量: 1/4",
                     "🔄 setProcessing: /x/A -> state: completed, progress: nil, details: nil",
                     "🔄 setProcessing: /x/B -> state: nil, progress: 0.0, details: "}));
        QTRY_COMPARE(status.count(), 3);
        QCOMPARE(progress.count(), 3);
        QCOMPARE(details.count(), 3);
        QCOMPARE(m_manager->folderProcessingStatus().value("/x/A"), State::completed);
        QCOMPARE(m_manager->folderProcessingProgress().value("/x/A"), 0.25);
        QCOMPARE(m_manager->folderProcessingDetails().value("/x/A"), QStringLiteral("向量: 1/4"));
        QVERIFY(!m_manager->folderProcessingStatus().contains("/x/B"));
        QCOMPARE(m_manager->pipeline().processingState("/x/B"), State::idle);
    }

    // Nested library roots show a completed mark only on the enclosing root; a sibling
    // whose name merely extends a root's name is not nested.
    void shownState_data()
    {
        QTest::addColumn<State>("outerState");
        QTest::addColumn<QString>("inner");
        QTest::addColumn<State>("innerShown");
        QTest::newRow("nested, both completed") << State::completed << "/x/A/B" << State::idle;
        QTest::newRow("nested, outer running") << State::vectors << "/x/A/B" << State::completed;
        QTest::newRow("sibling sharing the prefix")
            << State::completed << "/x/A2" << State::completed;
    }
    void shownState()
    {
        QFETCH(State, outerState);
        QFETCH(QString, inner);
        QFETCH(State, innerShown);
        m_manager->folders().setLibraryFolders({folder("/x/A"), folder(inner)});
        m_manager->pipeline().setProcessing("/x/A", outerState, 1.0, QString());
        m_manager->pipeline().setProcessing(inner, State::completed, 1.0, QString());
        QTRY_COMPARE(m_manager->folderProcessingStatus().size(), 2);
        QCOMPARE(m_manager->pipeline().processingState("/x/A"), outerState);
        QCOMPARE(m_manager->pipeline().processingState(inner), innerShown);
    }

    void pathInLibrary_data()
    {
        QTest::addColumn<QStringList>("roots");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inLibrary");
        QTest::newRow("no roots") << QStringList{} << "/x/Photos/a.jpg" << false;
        QTest::newRow("inside") << QStringList{"/x/Photos"} << "/x/Photos/2024/a.jpg" << true;
        QTest::newRow("sibling") << QStringList{"/x/Photos"} << "/x/Photos2/a.jpg" << false;
        QTest::newRow("second root")
            << QStringList{"/y", "/x/Photos2"} << "/x/Photos2/a.jpg" << true;
    }
    void pathInLibrary()
    {
        QFETCH(QStringList, roots);
        QFETCH(QString, path);
        QFETCH(bool, inLibrary);
        QList<Folder> folders;
        for (const QString& root : roots)
            folders << folder(root);
        m_manager->folders().setLibraryFolders(folders);
        QCOMPARE(m_manager->folders().isPathInLibrary(path), inLibrary);
    }

    void emptyListChangesNothing()
    {
        LogCapture log;
        m_manager->pipeline().startBackgroundProcessing({}, "/x/A");
        QTest::qWait(50);
        QVERIFY(log.lines().isEmpty());
        QVERIFY(m_manager->pipeline().backgroundTaskFolders().isEmpty());
        QVERIFY(m_manager->folderProcessingStatus().isEmpty());
    }

    // However the replaced task and its successor interleave, the folder ends in the
    // successor's state.
    void restartReplacesTheTaskSilently()
    {
        const QString key = m_dir.path() + "/gone";
        const QList<QUrl> files{QUrl::fromLocalFile(key + "/a.jpg")};
        for (int round = 0; round < 20; ++round) {
            LogCapture log;
            m_manager->pipeline().startBackgroundProcessing(files, key);
            const QFuture<void> first = m_manager->pipeline().backgroundTaskFuture(key);
            m_manager->pipeline().startBackgroundProcessing(files, key);
            QCOMPARE(m_manager->pipeline().backgroundTaskFolders(), QStringList{key});
            QVERIFY(log.contains("🔄 静默取消文件夹的后台任务: " + key));
            QFuture<void>(first).waitForFinished();
            m_manager->pipeline().backgroundTaskFuture(key).waitForFinished();
            QTest::qWait(20);
            QCOMPARE(m_manager->folderProcessingStatus().value(key), State::completed);
        }
    }

    void cancellingAFinishedTaskStillResetsTheFolder()
    {
        const QString key = m_dir.path() + "/done";
        m_manager->pipeline().startBackgroundProcessing({QUrl::fromLocalFile(key + "/a.jpg")}, key);
        m_manager->pipeline().backgroundTaskFuture(key).waitForFinished();
        QTRY_COMPARE(m_manager->folderProcessingStatus().value(key), State::completed);
        LogCapture log;
        m_manager->pipeline().cancelBackgroundTask(key);
        QTRY_VERIFY(log.contains("🔄 已取消文件夹的后台任务: " + key));
        QTRY_COMPARE(m_manager->folderProcessingStatus().value(key), State::idle);
        QCOMPARE(m_manager->folderProcessingProgress().value(key), 0.0);
        QCOMPARE(m_manager->folderProcessingDetails().value(key), QString());
        QVERIFY(m_manager->pipeline().backgroundTaskFolders().isEmpty());

        log.clear();
        m_manager->pipeline().cancelBackgroundTask(key); // no entry any more: nothing at all
        m_manager->pipeline().cancelBackgroundTaskSilently(key);
        QTest::qWait(50);
        QVERIFY(log.lines().isEmpty());
    }

    void cancelAllResetsEveryKnownFolder()
    {
        const QString one = m_dir.path() + "/one";
        const QString two = m_dir.path() + "/two";
        m_manager->pipeline().startBackgroundProcessing({QUrl::fromLocalFile(one + "/a.jpg")}, one);
        m_manager->pipeline().startBackgroundProcessing({QUrl::fromLocalFile(two + "/a.jpg")}, two);
        m_manager->pipeline().setProcessing("/x/other", State::completed, 1.0, QString());
        QTRY_COMPARE(m_manager->folderProcessingStatus().size(), 3);
        QTRY_COMPARE(m_manager->pipeline().backgroundTaskFolders().size(), 2);
        LogCapture log;
        m_manager->pipeline().cancelAllBackgroundTasks();
        // One block on the task queue prints both lines; the poll may fall between them.
        QTRY_VERIFY(log.contains("🔄 已取消后台任务: " + one));
        QTRY_VERIFY(log.contains("🔄 已取消后台任务: " + two));
        QVERIFY(m_manager->pipeline().backgroundTaskFolders().isEmpty());
        QTRY_COMPARE(m_manager->folderProcessingStatus().value("/x/other"), State::idle);
    }

    // Destroying the manager cancels every task, answers the one waiting for a vector with
    // none and waits for it, so that nothing is stored afterwards.
    void destroyingTheManagerStopsItsTasks()
    {
        const QString root = m_dir.path() + "/Photos";
        QList<QUrl> files;
        for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}) {
            QVERIFY(MediaFixtures::writeJpeg(root + "/" + name, QSize(320, 240)));
            files << QUrl::fromLocalFile(root + "/" + name);
        }
        m_manager->folders().setLibraryFolders({folder(root)});
        const int storedBefore = m_store->getImageCount();
        EmbeddingResponder responder;
        responder.setSilent(true);
        m_manager->setEmbeddingRequestTimeoutForTesting(30.0);
        m_manager->pipeline().startBackgroundProcessing(files, root);
        QTRY_COMPARE(responder.requestCount(), 1);
        QElapsedTimer timer;
        timer.start();
        m_manager.reset();
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(responder.requestCount(), 1);
        QCOMPARE(m_store->getImageCount(), storedBefore);
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<EmbeddingStore> m_store;
    std::unique_ptr<OrvManage> m_manager;
};

QTEST_MAIN(TestBackgroundTasks)
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "tst_backgroundtasks.moc"
