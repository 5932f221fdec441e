// The viewer's memory cache: loads, the trim around the current item, neighbour preloads
// and clearing.

#include "BusyPool.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "library/DisplayImageCache.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "platform/Dispatch.h"

#include <QDeadlineTimer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <future>
#include <thread>

class TestDisplayCache : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Unless the caller set XDG_CACHE_HOME, it is pointed inside the temporary directory so
        // caches written here land there.
        if (!qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
            qputenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").toUtf8());
        for (int i = 1; i <= 8; ++i)
            QVERIFY(MediaFixtures::writeJpeg(photo(i), QSize(160, 120)));
        // The last argument writes orientation 8, so this 160 x 120 file must be shown turned
        // upright as 120 x 160.
        QVERIFY(MediaFixtures::writeJpeg(m_dir.path() + "/turned.jpg", QSize(160, 120), 8u));
    }

    void init()
    {
        OrvManage::Options options;
        options.startUp = OrvManage::StartUp::None;
        m_manager = std::make_unique<OrvManage>(options);
    }
    void cleanup() { m_manager.reset(); }

    void loadsAreUprightAndCached()
    {
        const QUrl url = QUrl::fromLocalFile(m_dir.path() + "/turned.jpg");
        LogCapture log;
        const auto first = display(url);
        QVERIFY(first);
        QCOMPARE(first->size(), QSize(120, 160));
        // The quadrant colours prove the pixels were rotated, not just the size swapped.
        QCOMPARE(MediaFixtures::quadrantColors(*first), MediaFixtures::expectedUprightColors(8));
        QVERIFY(log.contains("⏳ 即时加载原图: turned.jpg"));
        // The loading line is logged before the future ends; the display line may arrive later,
        // hence QTRY.
        QTRY_VERIFY(log.contains("🖼️ 显示: turned.jpg - 原图"));
        QCOMPARE(m_manager->displayCache().cachedURLs(), QList<QUrl>{url});

        log.clear();
        QVERIFY(display(url));
        // A second request is served from memory and logs nothing but that one line.
        QCOMPARE(log.lines(), QStringList{"🚀 从内存缓存获取: turned.jpg"});
    }

    void videosAndOtherFilesAreNotLoaded()
    {
        LogCapture log;
        // Neither file is ever written: a video is refused after the load attempt is logged, and
        // neither request puts anything in the cache.
        QVERIFY(!display(QUrl::fromLocalFile(m_dir.path() + "/clip.mp4")));
        QVERIFY(log.contains("⏳ 即时加载原图: clip.mp4"));
        QVERIFY(!display(QUrl::fromLocalFile(m_dir.path() + "/notes.txt")));
        QVERIFY(m_manager->displayCache().cachedURLs().isEmpty());
    }

    void reportingAnItemTrimsAndPreloads()
    {
        const QList<QUrl> listing = photos(8);
        m_manager->listing().setImageURLs(listing);
        for (int i : {3, 4, 5}) // items 4, 5 and 6
            QVERIFY(display(listing.at(i)));
        LogCapture log;
        // Current index 5 keeps indices 4 to 6. Of the cached 3, 4 and 5, index 3 is trimmed (one
        // removed, two kept), index 6 (7.jpg) is preloaded as the next item, and index 4 is
        // already there.
        m_manager->setCurrentImage(listing.at(5));
        QCOMPARE(m_manager->displayCache().currentImageIndex(), std::optional<int>(5));
        QTRY_VERIFY(log.contains("🎯 预加载完成: 后1张 - 7.jpg [原图]"));
        QVERIFY(log.contains("🧹 内存缓存清理：移除1张，保留2张"));
        QVERIFY(!log.containsPrefix("🎯 预加载完成: 前")); // item 5 was cached already
        QCOMPARE(cachedSet(), (QSet<QUrl>{listing.at(4), listing.at(5), listing.at(6)}));
    }

    void neighboursAtTheEdges_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<QList<int>>("loaded");
        // setCurrentImage preloads only the neighbours, never the current item. So a first item of
        // 4 loads index 1, and a single item loads nothing.
        QTest::newRow("first item") << 4 << 0 << QList<int>{1};
        QTest::newRow("last item") << 4 << 3 << QList<int>{2};
        QTest::newRow("only item") << 1 << 0 << QList<int>{};
        QTest::newRow("middle") << 4 << 2 << QList<int>{1, 3};
    }
    void neighboursAtTheEdges()
    {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(QList<int>, loaded);
        const QList<QUrl> listing = photos(count);
        m_manager->listing().setImageURLs(listing);
        m_manager->setCurrentImage(listing.at(current));
        QSet<QUrl> expected;
        for (int i : loaded)
            expected.insert(listing.at(i));
        QTRY_COMPARE(cachedSet(), expected);
        // The second check after 100 ms confirms no load arrives late.
        QTest::qWait(100);
        QCOMPARE(cachedSet(), expected);
    }

    void videoNeighbourIsNeverLoaded()
    {
        // The video at index 0 is the previous neighbour of index 1, so only index 2 is loaded.
        const QList<QUrl> listing{QUrl::fromLocalFile(m_dir.path() + "/clip.mov"),
                                  QUrl::fromLocalFile(photo(1)), QUrl::fromLocalFile(photo(2))};
        m_manager->listing().setImageURLs(listing);
        m_manager->setCurrentImage(listing.at(1));
        QTRY_COMPARE(cachedSet(), QSet<QUrl>{listing.at(2)});
        QTest::qWait(100);
        QCOMPARE(cachedSet(), QSet<QUrl>{listing.at(2)});
    }

    void urlOutsideTheListingChangesNothing()
    {
        const QList<QUrl> listing = photos(3);
        m_manager->listing().setImageURLs(listing);
        QVERIFY(display(listing.at(0)));
        m_manager->setCurrentImage(listing.at(0));
        QTRY_COMPARE(cachedSet().size(), 2);
        // Photo 8 is not in the three-item listing, so the current index stays 0 and no trim or
        // preload happens.
        m_manager->setCurrentImage(QUrl::fromLocalFile(photo(8)));
        QTest::qWait(100);
        QCOMPARE(m_manager->displayCache().currentImageIndex(), std::optional<int>(0));
        QCOMPARE(cachedSet().size(), 2);
    }

    void clearingReportsWhatWasDropped()
    {
        const QList<QUrl> listing = photos(3);
        for (const QUrl& url : listing)
            QVERIFY(display(url));
        LogCapture log;
        m_manager->displayCache().clearAll();
        // clearAll reports how many pictures it dropped, here 3. A clear of an empty cache logs
        // nothing.
        QTRY_VERIFY(log.contains("🗑️ 已清空所有内存缓存(3张)"));
        QVERIFY(m_manager->displayCache().cachedURLs().isEmpty());
        log.clear();
        m_manager->displayCache().clearAll();
        QTest::qWait(50);
        QVERIFY(log.lines().isEmpty());
    }

    // The viewer closes, or the library goes, while the item's picture and its neighbours
    // decode: the decodes end with their owner, and nothing they found is delivered, cached
    // or reported afterwards.
    void goingAwayDuringLoadsDeliversNothing_data()
    {
        QTest::addColumn<bool>("wholeManager");
        QTest::addColumn<int>("delayMicroseconds"); // between the request and the going
        // Rows cross the owner that goes (the cache alone, or the whole manager) with delays of 0
        // to 20000 µs, so the going falls at different points of the decode.
        for (bool whole : {false, true}) {
            const char* what = whole ? "manager" : "cache";
            for (int delay : {0, 300, 3000, 20000})
                QTest::addRow("%s, %d us", what, delay) << whole << delay;
        }
    }
    void goingAwayDuringLoadsDeliversNothing()
    {
        QFETCH(bool, wholeManager);
        QFETCH(int, delayMicroseconds);
        const QList<QUrl> listing = photos(8);
        // Five rounds per row make it more likely that each timing meets a decode at a different
        // stage.
        for (int round = 0; round < 5; ++round) {
            std::unique_ptr<DisplayImageCache> cache;
            QFuture<std::optional<QImage>> shown;
            LogCapture log;
            if (wholeManager) {
                // The previous round reset the manager, so init builds a new one for each round.
                init();
                m_manager->listing().setImageURLs(listing);
                shown = m_manager->displayCache().imageForDisplay(listing.at(3));
                m_manager->setCurrentImage(listing.at(3));
            } else {
                cache = std::make_unique<DisplayImageCache>();
                shown = cache->imageForDisplay(listing.at(3));
                cache->setCurrentImage(listing.at(3), listing);
            }
            // No event is processed before the owner goes, so whatever reaches the log or
            // the future afterwards came after it.
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            if (wholeManager)
                m_manager.reset();
            else
                cache.reset();
            // This is checked straight after the reset, before any event is processed, so the
            // destructor itself must have ended the decode.
            QVERIFY2(shown.isFinished(), "no decode outlives the cache that started it");
            QTest::qWait(20);
            // After 20 ms of event processing, the future is still cancelled and neither a preload
            // nor a display line has been logged.
            QVERIFY(shown.isCanceled());
            QVERIFY2(!log.containsPrefix("🎯 预加载完成") && !log.containsPrefix("🖼️ 显示"),
                     qPrintable(log.lines().join('\n')));
        }
    }

    // A picture too large to decode in full is shown through its 2048-pixel fallback and
    // keeps that label until its record is trimmed.
    void fallbackIsLabelledAsThumbnail()
    {
        const QString big = m_dir.path() + "/big.jpg";
        QVERIFY(MediaFixtures::writeJpeg(big, QSize(1200, 1000)));
        QVERIFY(
            MediaFixtures::embedExifThumbnail(big, MediaFixtures::quadrantImage(QSize(160, 120))));
        const int limit = QImageReader::allocationLimit();
        // The allocation limit is in megabytes. At 1, the full 1200 x 1000 decode is refused, so
        // the embedded 160 x 120 EXIF thumbnail is shown instead. The old limit is restored
        // straight after the load.
        QImageReader::setAllocationLimit(1); // megabytes: the full picture needs about 5
        LogCapture log;
        const QUrl url = QUrl::fromLocalFile(big);
        const auto image = display(url);
        QImageReader::setAllocationLimit(limit);
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(160, 120));
        QTRY_VERIFY(log.contains("🖼️ 显示: big.jpg - 缩略图"));

        // A full decode now leaves the fallback label in place...
        auto full = m_manager->displayCache().loadFullResolutionImage(url);
        full.waitForFinished();
        QCOMPARE(full.result()->size(), QSize(1200, 1000));
        // ...until clearing drops the record with the image.
        m_manager->displayCache().clearAll();
        QTest::qWait(50);
        log.clear();
        // Once clearAll has dropped the record, the same URL decodes in full at 1200 x 1000 and is
        // labelled as the original.
        QCOMPARE(display(url)->size(), QSize(1200, 1000));
        QTRY_VERIFY(log.contains("🖼️ 显示: big.jpg - 原图"));
    }

    // The viewer's first look at a photo not in memory: a JPEG decoded at the smallest
    // DCT scale that still fills the screen at fit, upright; nothing cheaper for other files
    // or for a photo the cache holds.
    void screenImage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<quint32>("orientation");
        QTest::addColumn<QSize>("fitInto");
        QTest::addColumn<QSize>("expected"); // invalid: no screen image
        // The worked sizes follow one rule. A quarter of 1600 x 1200 is 400 x 300, which fills a
        // 400 x 300 screen; at 401 x 301 a quarter falls short, so the half, 800 x 600, is used.
        // An eighth of 1601 x 1199 rounds up to 201 x 150.
        QTest::newRow("quarter") << "a.jpg" << QSize(1600, 1200) << 1u << QSize(400, 300)
                                 << QSize(400, 300);
        QTest::newRow("wider screen, same fit")
            << "b.jpg" << QSize(1600, 1200) << 1u << QSize(500, 300) << QSize(400, 300);
        QTest::newRow("half, just over the fit")
            << "c.jpg" << QSize(1600, 1200) << 1u << QSize(401, 301) << QSize(800, 600);
        QTest::newRow("eighth, odd size rounds up")
            << "d.jpg" << QSize(1601, 1199) << 1u << QSize(200, 150) << QSize(201, 150);
        // Turned upright, 1200 x 1600 fits 400 x 300 as 225 x 300: a quarter is 300 x 400.
        QTest::newRow("turned") << "e.jpg" << QSize(1600, 1200) << 6u << QSize(400, 300)
                                << QSize(300, 400);
        // When the screen is as large as the photo, no scale is smaller than the full decode, so
        // no screen image is made. A PNG never gets one either.
        QTest::newRow("screen as large as the photo")
            << "f.jpg" << QSize(800, 600) << 1u << QSize(800, 600) << QSize();
        QTest::newRow("png") << "g.png" << QSize(1600, 1200) << 1u << QSize(400, 300) << QSize();
    }
    void screenImage()
    {
        QFETCH(QString, name);
        QFETCH(QSize, stored);
        QFETCH(quint32, orientation);
        QFETCH(QSize, fitInto);
        QFETCH(QSize, expected);
        const QString path = m_dir.path() + "/screen-" + name;
        QVERIFY(name.endsWith(".png") ? MediaFixtures::writePng(path, stored)
                                      : MediaFixtures::writeJpeg(path, stored, orientation));
        const QUrl url = QUrl::fromLocalFile(path);
        LogCapture log;
        const std::optional<QImage> image = wait(m_manager->getScreenImage(url, fitInto));
        // Screen images log nothing and do not enter the display cache.
        QVERIFY(log.lines().isEmpty());
        QVERIFY(m_manager->displayCache().cachedURLs().isEmpty());
        QCOMPARE(image ? image->size() : QSize(), expected);
        if (image)
            QCOMPARE(MediaFixtures::quadrantColors(*image),
                     MediaFixtures::expectedUprightColors(orientation));
        // Once the cache holds the full picture there is nothing to look at first.
        QVERIFY(display(url));
        // After display has cached the full picture, getScreenImage returns none for that URL.
        QVERIFY(!wait(m_manager->getScreenImage(url, fitInto)));
    }

    // A picture handed out belongs to the manager: when the manager goes before its decode
    // started, the decode never runs and its future ends cancelled.
    void picturesHandedOutEndWithTheManager_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("thumbnail") << 0;
        QTest::newRow("preview of a photo") << 1;
        QTest::newRow("screen image") << 2;
        QTest::newRow("full picture") << 3;
    }
    void picturesHandedOutEndWithTheManager()
    {
        QFETCH(int, kind);
        const QString path = m_dir.path() + "/handed-out.jpg";
        QVERIFY(MediaFixtures::writeJpeg(path, QSize(1600, 1200)));
        const QUrl url = QUrl::fromLocalFile(path);
        // BusyPool occupies the UserInitiated pool until release, so the decode queued by each
        // call below has not started when the manager is reset.
        BusyPool busy(orv::Qos::UserInitiated);
        QFuture<std::optional<QImage>> picture;
        switch (kind) {
        case 0:
            picture = m_manager->generateThumbnail(url);
            break;
        case 1:
            picture = m_manager->getPreviewImage(url);
            break;
        case 2:
            picture = m_manager->getScreenImage(url, QSize(400, 300));
            break;
        default:
            picture = m_manager->displayCache().loadFullResolutionImage(url);
            break;
        }
        m_manager.reset();
        busy.release();
        // waitForDone gives any queued task the chance to run, or to be dropped, before the future
        // is checked.
        orv::globalPool(orv::Qos::UserInitiated)->waitForDone();
        QVERIFY2(picture.isFinished(), "the manager waited for its decode");
        QVERIFY2(picture.isCanceled(), "a decode not started when its owner went never runs");
        QCOMPARE(picture.resultCount(), 0);
    }

private:
    // Polls with qWait so queued events keep running, for up to 10 seconds. A load still running
    // at the deadline gives none.
    std::optional<QImage> display(const QUrl& url)
    {
        auto future = m_manager->displayCache().imageForDisplay(url);
        QDeadlineTimer deadline(10000);
        while (!future.isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        return future.isFinished() ? future.result() : std::nullopt;
    }
    // Besides the deadline, a finished future with no result, as a cancelled one ends, also gives
    // none.
    static std::optional<QImage> wait(QFuture<std::optional<QImage>> future)
    {
        QDeadlineTimer deadline(10000);
        while (!future.isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        return future.isFinished() && future.resultCount() > 0 ? future.result() : std::nullopt;
    }
    // Compares cache contents without regard to order.
    QSet<QUrl> cachedSet() const
    {
        const QList<QUrl> urls = m_manager->displayCache().cachedURLs();
        return QSet<QUrl>(urls.begin(), urls.end());
    }
    QString photo(int n) const { return m_dir.path() + QStringLiteral("/%1.jpg").arg(n); }
    QList<QUrl> photos(int count) const
    {
        QList<QUrl> urls;
        for (int i = 1; i <= count; ++i)
            urls << QUrl::fromLocalFile(photo(i));
        return urls;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<OrvManage> m_manager;
};

QTEST_MAIN(TestDisplayCache)
#include "library/MediaListing.h"
#include "tst_displaycache.moc"
