// Main window timings with a library of 10,000 photos: start to a shown window, the listing
// reaching the grid, and scrolling the grid one screen at a time.
#include "GuiBenchmarkMain.h"
#include "app/ContentView.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/SearchResultsView.h"
#include "library/OrvManage.h"
#include "platform/Paths.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kLibrarySize = 10000;

// A private home and a folder of 10,000 small photos, made once per run.
struct Library {
    QTemporaryDir home;
    QString folder;

    Library()
    {
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
        orv::setResourceDirectory(home.path() + "/resources"); // no models: no inference
        folder = home.path() + "/photos";
        QDir().mkpath(folder);
        QImage image(48, 32, QImage::Format_RGB32);
        for (int i = 0; i < kLibrarySize; ++i) {
            image.fill(QColor::fromHsv(i % 360, 180, 200));
            image.save(QStringLiteral("%1/img%2.jpg").arg(folder).arg(i, 5, 10, QChar('0')),
                       "JPEG");
        }
    }
};

Library& library()
{
    static Library instance;
    return instance;
}

std::unique_ptr<OrvManage> makeManager()
{
    OrvManage::Options options;
    options.startUp = OrvManage::StartUp::None;
    return std::make_unique<OrvManage>(options);
}

// Start to a shown window, and then to the 10,000-item listing drawn in the grid.
void BM_StartToShownWindow(benchmark::State& state)
{
    Library& lib = library();
    UpdateService updates(QStringLiteral("http://127.0.0.1:9"));
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto manager = makeManager();
        auto* window = new ContentView(*manager, updates);
        window->resize(1400, 900);
        window->show();
        (void)QTest::qWaitForWindowExposed(window);
        const double shown = clock.nsecsElapsed() / 1e6;

        // The first folder added to an empty library becomes the selection.
        manager->addLibraryFolder(QUrl::fromLocalFile(lib.folder));
        SearchResultsView* grid = window->grid();
        while (!(grid->content() == SearchResultsView::Content::listingGrid &&
                 grid->listingGrid()->model()->rowCount() == kLibrarySize)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        grid->listingGrid()->viewport()->repaint();
        const double listed = clock.nsecsElapsed() / 1e6;

        state.SetIterationTime(shown / 1e3);
        state.counters["window_ms"] = shown;
        state.counters["listing_ms"] = listed;
        delete window;
        manager.reset();
    }
}

// One screen of scrolling with the frame drawn at once, over the 10,000 items; thumbnails
// load in the background as they come into view.
void BM_ScrollGrid(benchmark::State& state)
{
    Library& lib = library();
    UpdateService updates(QStringLiteral("http://127.0.0.1:9"));
    auto manager = makeManager();
    auto* window = new ContentView(*manager, updates);
    window->resize(1400, 900);
    window->show();
    (void)QTest::qWaitForWindowExposed(window);
    manager->addLibraryFolder(QUrl::fromLocalFile(lib.folder));
    MediaGridView* grid = window->grid()->listingGrid();
    while (grid->model()->rowCount() != kLibrarySize || !grid->isVisible())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    QScrollBar* bar = grid->verticalScrollBar();
    const int step = std::max(1, grid->viewport()->height() / 2);
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        int next = bar->value() + step;
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        grid->viewport()->repaint();
        QCoreApplication::processEvents();
        const double ms = clock.nsecsElapsed() / 1e6;
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["worst_frame_ms"] = worst;
    delete window;
}

} // namespace

BENCHMARK(BM_StartToShownWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollGrid)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
