// A folder processed end to end by the pipeline alone: thumbnails, then vectors from a
// stand-in window, stored with each file's modification time; skipping, failures,
// cancellation, removal and shutdown; the task table and the processing state it keeps.

#include "EmbeddingResponder.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "PipelineLines.h"
#include "library/EmbeddingRequester.h"
#include "library/FolderPipeline.h"
#include "library/LibraryPaths.h"
#include "library/ThumbnailCache.h"
#include "store/EmbeddingStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

using State = FolderProcessingState;
using Vector = std::vector<float>;

class TestFolderPipeline : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", (m_home.path() + "/cache").toUtf8());
    }

    void init()
    {
        m_media = std::make_unique<QTemporaryDir>();
        m_root = m_media->path() + "/Photos";
        m_store = std::make_unique<EmbeddingStore>(m_media->path() + "/db");
        // The open runs on the store's queue; its lines are not the pipeline's.
        m_store->waitForStartCheckForTesting();
        m_requester = std::make_unique<EmbeddingRequester>();
        m_requester->setTimeout(2.0);
        setRoots({m_root});
        m_pipeline = std::make_unique<FolderPipeline>(
            FolderPipeline::Services{[this]() -> EmbeddingStore& { return *m_store; },
                                     m_requester.get(), [this] { return roots(); }});
    }
    void cleanup()
    {
        shutDown();
        m_requester.reset();
        m_store.reset();
    }

    void wholeFolderEndToEnd()
    {
        const QList<QUrl> files = makePhotos({"a.jpg", "b.jpg", "c.png"});
        EmbeddingResponder responder(*m_requester, {0.6f, 0.8f});
        LogCapture log;
        QVERIFY(run(files, log));

        for (const QUrl& url : files) {
            const QString path = urlPath(url);
            QVERIFY2(m_store->hasVector(path, fileModificationTime(path)), qPrintable(path));
            QVERIFY(QFileInfo::exists(ThumbnailCache::thumbnailPathFor(path)));
        }
        const auto rows = m_store->fetch({urlPath(files.first())});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().vector, (std::vector<float>{0.6f, 0.8f}));
        QCOMPARE(responder.filenames(), (QStringList{"a.jpg", "b.jpg", "c.png"}));

        const QStringList expected{
            "🔄 开始生成缩略图: " + m_root,   "✅ 缩略图生成完成: a.jpg",
            "✅ 缩略图生成完成: b.jpg",       "✅ 缩略图生成完成: c.png",
            "🎯 缩略图生成完成，共 3 张图片", "🔄 状态更新为向量生成中: " + m_root,
            "🔄 开始生成向量: " + m_root,     "✅ 向量生成完成: a.jpg",
            "✅ 向量生成完成: b.jpg",         "✅ 向量生成完成: c.png",
            "🎯 向量生成完成: " + m_root,     "✅ 状态更新为完成: " + m_root,
        };
        QCOMPARE(withoutStateLines(log.lines()), expected);
        QVERIFY(log.contains("🔄 setProcessing: " + m_root +
                             " -> state: thumbnails, progress: 0.6666666666666666, details: "
                             "缩略图: 2/3"));
        QVERIFY(log.contains("🔄 setProcessing: " + m_root +
                             " -> state: vectors, progress: 1.0, details: 向量: 3/3"));
        QCOMPARE(m_pipeline->status().value(m_root), State::completed);
        QCOMPARE(m_pipeline->progress().value(m_root), 1.0);
        QVERIFY(!m_pipeline->vectorFailures().contains(m_root));
    }

    void currentVectorsAreSkippedAndTouchedFilesRedone()
    {
        const QList<QUrl> files = makePhotos({"a.jpg", "b.jpg"});
        EmbeddingResponder responder(*m_requester);
        LogCapture log;
        QVERIFY(run(files, log));
        QCOMPARE(responder.requestCount(), 2);

        const QString touched = urlPath(files.at(1));
        QVERIFY(setModified(touched, QDateTime::currentDateTime().addSecs(60)));
        log.clear();
        QVERIFY(run(files, log));
        QVERIFY(log.contains("⏭️ 向量已是最新，跳过: a.jpg"));
        QVERIFY(log.contains("🔄 setProcessing: " + m_root +
                             " -> state: vectors, progress: 0.5, details: 向量: 1/2"));
        QVERIFY(log.contains("✅ 向量生成完成: b.jpg"));
        QCOMPARE(responder.requestCount(), 3);
        QVERIFY(m_store->hasVector(touched, fileModificationTime(touched)));
        // The touched file's thumbnail was older than the file, so it was made again.
        QVERIFY(QFileInfo(ThumbnailCache::thumbnailPathFor(touched)).lastModified() >=
                QFileInfo(touched).lastModified());
    }

    // A finished folder is passed again at every start: its current thumbnails are trusted
    // without being decoded. One that turns out damaged is made again where its image is
    // needed: here for a vector that is out of date, later by whoever shows it.
    void currentThumbnailsAreNotDecodedAgain()
    {
        const QList<QUrl> files = makePhotos({"a.jpg", "b.jpg"});
        EmbeddingResponder responder(*m_requester);
        LogCapture log;
        QVERIFY(run(files, log));
        const QString a = urlPath(files.at(0));
        const QString b = urlPath(files.at(1));
        for (const QString& path : {a, b}) {
            const QString thumbnail = ThumbnailCache::thumbnailPathFor(path);
            QFile damaged(thumbnail);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write("not a jpeg");
            damaged.flush();
            QVERIFY(damaged.setFileTime(QDateTime::currentDateTime().addSecs(120),
                                        QFileDevice::FileModificationTime));
        }
        m_store->upsert(b, std::nullopt, {1.0f}, 1, 0.0); // b's vector is out of date

        QVERIFY(run(files, log));
        QFile kept(ThumbnailCache::thumbnailPathFor(a));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("not a jpeg"));
        QCOMPARE(responder.requestCount(), 3);
        QCOMPARE(responder.images().last().size(), QSize(320, 240));
        QVERIFY(m_store->hasVector(b, fileModificationTime(b)));

        const auto shown = ThumbnailCache::generateThumbnail(a);
        QVERIFY(shown);
        QCOMPARE(shown->size(), QSize(320, 240));
    }

    void missingFilesAndFailedVectors()
    {
        QList<QUrl> files = makePhotos({"a.jpg", "b.jpg"});
        files.insert(1, QUrl::fromLocalFile(m_root + "/gone.jpg"));
        EmbeddingResponder responder(*m_requester);
        responder.setAnswer([](const QString& name) {
            return name == "b.jpg" ? std::optional<Vector>(Vector{})
                                   : std::optional<Vector>(Vector{1.0f});
        });
        LogCapture log;
        QVERIFY(run(files, log));
        QVERIFY(log.contains("⚠️ 文件已不存在，跳过缩略图生成: " + m_root +
                             "/gone.jpg"));
        QVERIFY(log.contains("🎯 缩略图生成完成，共 2 张图片"));
        QVERIFY(log.contains("🔄 setProcessing: " + m_root +
                             " -> state: thumbnails, progress: 0.6666666666666666, details: "
                             "缩略图: 2/3"));
        QVERIFY(log.contains("❌ 向量生成失败: b.jpg"));
        QVERIFY(
            !m_store->hasVector(urlPath(files.at(2)), fileModificationTime(urlPath(files.at(2)))));
        QCOMPARE(m_pipeline->status().value(m_root), State::completed);
        // Completed, but not done: one of the two files cannot be found by search.
        QCOMPARE(m_pipeline->vectorFailures().value(m_root), (FolderVectorFailures{1, 2}));
        QVERIFY(log.contains("🔄 setProcessing: " + m_root +
                             " -> state: completed, progress: 1.0, details: 处理完成"));

        // A later run that makes the missing vector leaves nothing failed.
        responder.setAnswer([](const QString&) { return std::optional<Vector>(Vector{1.0f}); });
        QVERIFY(run(files, log));
        QCOMPARE(m_pipeline->status().value(m_root), State::completed);
        QVERIFY(!m_pipeline->vectorFailures().contains(m_root));
    }

    // A vector that failed because the inference process ended under it is asked for once
    // more after the folder's other files, in the new process; a failure of the image
    // itself is not, and neither is a file whose second try meets the same end.
    void vectorsLostWithTheInferenceProcessAreAskedAgain()
    {
        const QList<QUrl> files = makePhotos({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
        EmbeddingResponder responder(*m_requester);
        QHash<QString, int> asked;
        responder.setAnswer([&asked](const QString& name) {
            ++asked[name];
            const bool lost = (name == "b.jpg" && asked[name] == 1) || name == "d.jpg";
            return lost || name == "c.jpg" ? std::optional<Vector>(Vector{})
                                           : std::optional<Vector>(Vector{1.0f});
        });
        responder.setInferenceEnded([&asked](const QString& name) {
            return (name == "b.jpg" && asked[name] == 1) || name == "d.jpg";
        });
        LogCapture log;
        QVERIFY(run(files, log));

        QCOMPARE(responder.filenames(),
                 (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "b.jpg", "d.jpg"}));
        auto stored = [this](const QUrl& url) {
            const QString path = urlPath(url);
            return m_store->hasVector(path, fileModificationTime(path));
        };
        QVERIFY(stored(files.at(0)));
        QVERIFY(stored(files.at(1)));
        QVERIFY(!stored(files.at(2)));
        QVERIFY(!stored(files.at(3)));
        QCOMPARE(linesStartingWith(log.lines(), "❌ 向量生成失败: "),
                 (QStringList{"❌ 向量生成失败: c.jpg", "❌ 向量生成失败: d.jpg"}));
        // Each file is counted once, when it is done for this run.
        const QStringList progress =
            linesStartingWith(log.lines(), "🔄 setProcessing: " + m_root + " -> state: vectors");
        QCOMPARE(progress.size(), 5);
        QCOMPARE(progress.last(), "🔄 setProcessing: " + m_root +
                                      " -> state: vectors, progress: 1.0, details: 向量: 4/4");
        QCOMPARE(m_pipeline->status().value(m_root), State::completed);
    }

    void allFilesGone()
    {
        LogCapture log;
        QVERIFY(run({QUrl::fromLocalFile(m_root + "/x.jpg")}, log));
        QVERIFY(log.contains("🎯 缩略图生成完成，共 0 张图片"));
        QVERIFY(log.contains("🔄 setProcessing: " + m_root +
                             " -> state: vectors, progress: 0.0, details: 准备生成向量..."));
        QCOMPARE(m_pipeline->details().value(m_root), QStringLiteral("处理完成"));
    }

    // Cancelled while the window computes a vector: that vector is not stored.
    void cancelledDuringAVectorStoresNothing()
    {
        const QList<QUrl> files = makePhotos({"a.jpg", "b.jpg"});
        EmbeddingResponder responder(*m_requester);
        responder.setAnswer([this](const QString&) {
            m_pipeline->cancelBackgroundTask(m_root);
            QTest::qWait(50); // the cancellation has run on the task queue
            return std::optional<Vector>(Vector{1.0f});
        });
        LogCapture log;
        QVERIFY(run(files, log, State::idle));
        QVERIFY(log.contains("🔄 已取消文件夹的后台任务: " + m_root));
        QVERIFY(log.contains("🔄 向量生成任务已取消: " + m_root));
        QCOMPARE(responder.requestCount(), 1);
        QCOMPARE(m_store->getImageCount(), 0);
        QCOMPARE(m_pipeline->progress().value(m_root), 0.0);
    }

    // The folder leaves the library while a vector is computed: no stray row comes back.
    void removedDuringAVectorStoresNothing()
    {
        const QList<QUrl> files = makePhotos({"a.jpg", "b.jpg"});
        EmbeddingResponder responder(*m_requester);
        responder.setAnswer([this](const QString&) {
            setRoots({});
            return std::optional<Vector>(Vector{1.0f});
        });
        LogCapture log;
        QVERIFY(run(files, log, State::idle));
        QVERIFY(log.contains("⚠️ 文件夹已从库中移除，取消向量生成: " + m_root));
        QCOMPARE(m_store->getImageCount(), 0);
    }

    // A folder outside every root, also one whose name only extends a root's name, stops
    // before making any thumbnail.
    void folderOutsideTheLibraryStops()
    {
        const QString sibling = m_media->path() + "/Photos2";
        QVERIFY(MediaFixtures::writeJpeg(sibling + "/a.jpg", QSize(64, 48)));
        LogCapture log;
        m_pipeline->startBackgroundProcessing({QUrl::fromLocalFile(sibling + "/a.jpg")}, sibling);
        QTRY_VERIFY(PipelineLines::tally(log.lines(), sibling).unreplacedEnded(1));
        QVERIFY(
            log.contains("⚠️ 文件夹已从库中移除，取消缩略图生成: " + sibling));
        QVERIFY(!QFileInfo::exists(ThumbnailCache::thumbnailPathFor(sibling + "/a.jpg")));
        QTRY_COMPARE(m_pipeline->status().value(sibling), State::idle);
    }

    void cancelledBeforeTheNextThumbnail()
    {
        // Enough files that the task cannot finish them all before the cancellation
        // arrives, even when the test is polling slowly on a busy machine.
        QStringList names;
        for (int i = 0; i < 40; ++i)
            names << QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        const QList<QUrl> files = makePhotos(names, QSize(1600, 1200));
        LogCapture log;
        m_pipeline->startBackgroundProcessing(files, m_root);
        QTRY_VERIFY(log.contains("✅ 缩略图生成完成: p00.jpg"));
        m_pipeline->cancelBackgroundTask(m_root);
        QTRY_VERIFY(log.contains("🔄 缩略图生成任务已取消: " + m_root));
        QVERIFY(!log.contains("✅ 缩略图生成完成: p39.jpg"));
        QTRY_COMPARE(m_pipeline->status().value(m_root), State::idle);
    }

    // A run replaced while it works on a slow file reports that file after the newer run
    // has finished: the folder keeps the newer run's state, and so after a cancellation.
    void supersededRunLeavesNoStaleState_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("replaced by a newer run") << true;
        QTest::newRow("cancelled") << false;
    }
    void supersededRunLeavesNoStaleState()
    {
        QFETCH(bool, replaced);
        const QList<QUrl> first = makePhotos({"a.jpg"});
        // Noise that compresses badly: its thumbnail takes a while to decode.
        const QString slow = m_root + "/b.png";
        QImage noise(3000, 3000, QImage::Format_RGB32);
        quint32 seed = 7;
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = (seed = seed * 1664525u + 1013904223u) | 0xff000000u;
        }
        QVERIFY(noise.save(slow, "PNG", 0));
        const QList<QUrl> files{first.first(), QUrl::fromLocalFile(slow)};
        EmbeddingResponder responder(*m_requester, {0.6f, 0.8f});
        LogCapture log;
        m_pipeline->startBackgroundProcessing(files, m_root);
        // Past the check before the slow file: the task reports it whatever happens now.
        QTRY_VERIFY(log.contains("✅ 缩略图生成完成: a.jpg"));
        if (replaced) {
            m_pipeline->startBackgroundProcessing(first, m_root);
            QTRY_COMPARE(m_pipeline->status().value(m_root), State::completed);
        } else {
            m_pipeline->cancelBackgroundTask(m_root);
            QTRY_COMPARE(m_pipeline->status().value(m_root), State::idle);
        }
        // The slow decode runs to its end and the first task ends; on a loaded machine that
        // takes well over the default five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const PipelineLines::Tally t = PipelineLines::tally(log.lines(), m_root);
                return replaced ? t.ended() == 2 : t.unreplacedEnded(1);
            }(),
            60000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_pipeline->status().value(m_root), replaced ? State::completed : State::idle);
        QCOMPARE(m_pipeline->progress().value(m_root), replaced ? 1.0 : 0.0);
    }

    // The owner's shutdown: stopping the task ends the call it waits for at once, without
    // the requester's help; the task stores nothing and ends, and no state update reaches
    // a pipeline that is gone.
    void stoppingEndsATaskThatWaitsForAVector()
    {
        const QList<QUrl> files = makePhotos({"a.jpg", "b.jpg"});
        EmbeddingResponder responder(*m_requester);
        responder.setSilent(true);
        m_requester->setTimeout(30.0);
        m_pipeline->startBackgroundProcessing(files, m_root);
        QTRY_COMPARE(responder.requestCount(), 1);
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        shutDown();
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(log.contains("🔄 已取消后台任务: " + m_root));
        QVERIFY(log.contains("🔄 向量生成任务已取消: " + m_root));
        QCOMPARE(responder.requestCount(), 1);
        QCOMPARE(m_store->getImageCount(), 0);
        QTest::qWait(50); // the queued state updates find no pipeline
    }

    void setProcessingLogsAndUpdatesWhatIsGiven()
    {
        LogCapture log;
        QSignalSpy changes(m_pipeline.get(), &FolderPipeline::processingChanged);
        m_pipeline->setProcessing("/x/A", State::vectors, 0.25, QStringLiteral("向量: 1/4"));
        m_pipeline->setProcessing("/x/A", State::completed, std::nullopt, std::nullopt);
        m_pipeline->setProcessing("/x/B", std::nullopt, 0.0, QString());
        QCOMPARE(log.lines(),
                 (QStringList{
                     "🔄 setProcessing: /x/A -> state: vectors, progress: 0.25, details: 向量: 1/4",
                     "🔄 setProcessing: /x/A -> state: completed, progress: nil, details: nil",
                     "🔄 setProcessing: /x/B -> state: nil, progress: 0.0, details: "}));
        QTRY_COMPARE(changes.count(), 3);
        QCOMPARE(m_pipeline->status().value("/x/A"), State::completed);
        QCOMPARE(m_pipeline->progress().value("/x/A"), 0.25);
        QCOMPARE(m_pipeline->details().value("/x/A"), QStringLiteral("向量: 1/4"));
        QVERIFY(!m_pipeline->status().contains("/x/B"));
        QCOMPARE(m_pipeline->processingState("/x/B"), State::idle);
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
        setRoots({"/x/A", inner});
        m_pipeline->setProcessing("/x/A", outerState, 1.0, QString());
        m_pipeline->setProcessing(inner, State::completed, 1.0, QString());
        QTRY_COMPARE(m_pipeline->status().size(), 2);
        QCOMPARE(m_pipeline->processingState("/x/A"), outerState);
        QCOMPARE(m_pipeline->processingState(inner), innerShown);
    }

    void emptyListChangesNothing()
    {
        LogCapture log;
        m_pipeline->startBackgroundProcessing({}, "/x/A");
        QTest::qWait(50);
        QVERIFY(log.lines().isEmpty());
        QVERIFY(m_pipeline->status().isEmpty());
        QCOMPARE(tasksListedByCancellingAll(log), QStringList());
    }

    // However the replaced task and its successor interleave, the folder ends in the
    // successor's state.
    void restartReplacesTheTaskSilently()
    {
        const QString key = m_media->path() + "/gone";
        const QList<QUrl> files{QUrl::fromLocalFile(key + "/a.jpg")};
        const QString replacedLine = "🔄 静默取消文件夹的后台任务: " + key;
        for (int round = 0; round < 20; ++round) {
            LogCapture log;
            m_pipeline->startBackgroundProcessing(files, key);
            m_pipeline->startBackgroundProcessing(files, key);
            // The second start replaces the first task's entry; from the second round on, the
            // first start also replaces the entry the last round left.
            QTRY_COMPARE(log.lines().count(replacedLine), qsizetype(round == 0 ? 1 : 2));
            QTRY_COMPARE(PipelineLines::tally(log.lines(), key).ended(), qsizetype(2));
            QTest::qWait(20);
            QCOMPARE(m_pipeline->status().value(key), State::completed);
        }
        LogCapture log;
        QCOMPARE(tasksListedByCancellingAll(log), QStringList{key});
    }

    void cancellingAFinishedTaskStillResetsTheFolder()
    {
        const QString key = m_media->path() + "/done";
        LogCapture log;
        m_pipeline->startBackgroundProcessing({QUrl::fromLocalFile(key + "/a.jpg")}, key);
        QTRY_COMPARE(PipelineLines::tally(log.lines(), key).completed, qsizetype(1));
        QTRY_COMPARE(m_pipeline->status().value(key), State::completed);
        log.clear();
        m_pipeline->cancelBackgroundTask(key);
        QTRY_VERIFY(log.contains("🔄 已取消文件夹的后台任务: " + key));
        QTRY_COMPARE(m_pipeline->status().value(key), State::idle);
        QCOMPARE(m_pipeline->progress().value(key), 0.0);
        QCOMPARE(m_pipeline->details().value(key), QString());

        log.clear();
        m_pipeline->cancelBackgroundTask(key); // no entry any more: nothing at all
        m_pipeline->cancelBackgroundTaskSilently(key);
        QTest::qWait(50);
        QVERIFY(log.lines().isEmpty());
        QCOMPARE(tasksListedByCancellingAll(log), QStringList());
    }

    void cancelAllResetsEveryKnownFolder()
    {
        const QString one = m_media->path() + "/one";
        const QString two = m_media->path() + "/two";
        m_pipeline->startBackgroundProcessing({QUrl::fromLocalFile(one + "/a.jpg")}, one);
        m_pipeline->startBackgroundProcessing({QUrl::fromLocalFile(two + "/a.jpg")}, two);
        m_pipeline->setProcessing("/x/other", State::completed, 1.0, QString());
        QTRY_COMPARE(m_pipeline->status().size(), 3);
        LogCapture log;
        m_pipeline->cancelAllBackgroundTasks();
        // One block on the task queue lists every task, then resets the known folders.
        QTRY_VERIFY(log.contains(PipelineLines::idle("/x/other")));
        QStringList cancelled = linesStartingWith(log.lines(), "🔄 已取消后台任务: ");
        cancelled.sort();
        QCOMPARE(cancelled, (QStringList{"🔄 已取消后台任务: " + one, "🔄 已取消后台任务: " + two}));
        QCOMPARE(tasksListedByCancellingAll(log), QStringList());
        QTRY_COMPARE(m_pipeline->status().value("/x/other"), State::idle);
    }

private:
    QList<QUrl> makePhotos(const QStringList& names, QSize size = QSize(320, 240))
    {
        QList<QUrl> urls;
        for (const QString& name : names) {
            const QString path = m_root + "/" + name;
            const bool written = name.endsWith(".png") ? MediaFixtures::writePng(path, size)
                                                       : MediaFixtures::writeJpeg(path, size);
            if (!written)
                qFatal("could not write %s", qPrintable(path));
            urls << QUrl::fromLocalFile(path);
        }
        return urls;
    }

    // Runs the folder's pipeline and waits until its task has ended and the folder's state
    // settles at `end`. The task's lines are read from `log`, the capture in place.
    bool run(const QList<QUrl>& files, const LogCapture& log, State end = State::completed)
    {
        const qsizetype from = log.lines().size();
        m_pipeline->startBackgroundProcessing(files, m_root);
        const bool ended = QTest::qWaitFor(
            [&] { return PipelineLines::tally(log.lines().mid(from), m_root).unreplacedEnded(1); },
            20000);
        QTest::qWait(50); // let the last state updates arrive
        return ended && m_pipeline->status().value(m_root) == end;
    }

    // The folders with an entry in the task table, as cancelling every task lists them on the
    // console; sorted, or "?" when the listing did not come. That cancels every task and sets
    // every folder with a state idle: a folder given a state first marks where it ends.
    QStringList tasksListedByCancellingAll(const LogCapture& log)
    {
        const QString marker = QStringLiteral("/x/end of listing");
        m_pipeline->setProcessing(marker, State::completed, 1.0, QString());
        if (!QTest::qWaitFor([&] { return m_pipeline->status().contains(marker); }))
            return {"?"};
        const qsizetype from = log.lines().size();
        m_pipeline->cancelAllBackgroundTasks();
        if (!QTest::qWaitFor(
                [&] { return log.lines().mid(from).contains(PipelineLines::idle(marker)); }))
            return {"?"};
        const QString prefix = QStringLiteral("🔄 已取消后台任务: ");
        QStringList folders;
        for (const QString& line : linesStartingWith(log.lines().mid(from), prefix))
            folders << line.mid(prefix.size());
        folders.sort();
        return folders;
    }

    // As the library manager does on destruction.
    void shutDown()
    {
        if (!m_pipeline)
            return;
        m_pipeline->stopAllTasks();
        m_pipeline.reset();
    }

    void setRoots(const QStringList& roots)
    {
        std::lock_guard<std::mutex> lock(m_rootsMutex);
        m_roots = roots;
    }
    QStringList roots()
    {
        std::lock_guard<std::mutex> lock(m_rootsMutex);
        return m_roots;
    }

    static QStringList withoutStateLines(const QStringList& lines)
    {
        QStringList kept;
        for (const QString& line : lines)
            if (!line.startsWith("🔄 setProcessing: ") && !line.startsWith("🗄️") &&
                !line.startsWith("📊") && !line.startsWith("📈") && !line.startsWith("🏷️"))
                kept << line;
        return kept;
    }

    static bool setModified(const QString& path, const QDateTime& when)
    {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(when, QFileDevice::FileModificationTime);
    }

    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_media;
    QString m_root;
    std::unique_ptr<EmbeddingStore> m_store;
    std::unique_ptr<EmbeddingRequester> m_requester;
    std::mutex m_rootsMutex;
    QStringList m_roots;
    std::unique_ptr<FolderPipeline> m_pipeline;
};

QTEST_MAIN(TestFolderPipeline)
#include "tst_folderpipeline.moc"
