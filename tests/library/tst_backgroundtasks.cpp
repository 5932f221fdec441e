// The pipeline as the library manager holds it: its processing state published as the
// manager's, and its tasks stopped when the manager goes. The pipeline's own work, task table
// and states are tst_folderpipeline's.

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
        // The open runs on the store's queue; its lines are not the tasks'.
        m_store->waitForStartCheckForTesting();
    }

    void init()
    {
        OrvManage::Options options;
        options.startUp = OrvManage::StartUp::None;
        options.store = m_store.get();
        m_manager = std::make_unique<OrvManage>(options);
    }
    void cleanup() { m_manager.reset(); }

    // The manager publishes the pipeline's state as its own: each applied update is
    // announced by its three signals.
    void processingStateIsPublished()
    {
        QSignalSpy status(m_manager.get(), &OrvManage::folderProcessingStatusChanged);
        QSignalSpy progress(m_manager.get(), &OrvManage::folderProcessingProgressChanged);
        QSignalSpy details(m_manager.get(), &OrvManage::folderProcessingDetailsChanged);
        m_manager->pipeline().setProcessing("/x/A", State::vectors, 0.25,
                                            QStringLiteral("向量: 1/4"));
        m_manager->pipeline().setProcessing("/x/B", std::nullopt, 0.0, QString());
        QTRY_COMPARE(status.count(), 2);
        QCOMPARE(progress.count(), 2);
        QCOMPARE(details.count(), 2);
        QCOMPARE(m_manager->folderProcessingStatus().value("/x/A"), State::vectors);
        QCOMPARE(m_manager->folderProcessingProgress().value("/x/B"), 0.0);
        QCOMPARE(m_manager->folderProcessingDetails().value("/x/A"), QStringLiteral("向量: 1/4"));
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
        EmbeddingResponder responder(m_manager->embeddings());
        responder.setSilent(true);
        m_manager->embeddings().setTimeout(30.0);
        m_manager->pipeline().startBackgroundProcessing(files, root);
        QTRY_COMPARE_WITH_TIMEOUT(responder.requestCount(), 1, 30000);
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
#include "tst_backgroundtasks.moc"
