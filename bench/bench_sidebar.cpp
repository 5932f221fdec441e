// Sidebar timings with a library of about 2,000 nested folders: building the sidebar for
// it, scrolling the fully expanded tree a screen at a time with each frame drawn at once,
// and 2,000 processing updates reaching the badges.
#include "GuiBenchmarkMain.h"
#include "QuietConsole.h"
#include "app/sidebar/SidebarView.h"
#include "library/FolderPipeline.h"
#include "library/OrvManage.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kRoots = 10;
constexpr int kChildren = 9;
constexpr int kGrandchildren = 21; // 10 + 90 + 1,890 = 1,990 folders

// A private home and the empty folder trees, made once per run.
struct Library {
    QTemporaryDir home;
    QStringList roots;
    QStringList folders;

    Library()
    {
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
        orv::setResourceDirectory(home.path() + "/resources"); // no models: no inference
        for (int r = 0; r < kRoots; ++r) {
            const QString root = QStringLiteral("%1/library/root%2").arg(home.path()).arg(r);
            roots << root;
            folders << root;
            for (int c = 0; c < kChildren; ++c) {
                const QString child = QStringLiteral("%1/year%2").arg(root).arg(c);
                folders << child;
                for (int g = 0; g < kGrandchildren; ++g) {
                    const QString leaf = QStringLiteral("%1/event%2").arg(child).arg(g);
                    folders << leaf;
                    QDir().mkpath(leaf);
                }
            }
        }
    }
};

Library& library()
{
    static Library instance;
    return instance;
}

// A manager holding the library, with every folder's (empty) run finished.
std::unique_ptr<OrvManage> makeManager()
{
    QuietConsole quiet;
    OrvManage::Options options;
    options.startUp = OrvManage::StartUp::None;
    auto manager = std::make_unique<OrvManage>(options);
    for (const QString& root : library().roots)
        manager->addLibraryFolder(QUrl::fromLocalFile(root));
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return manager;
}

void settleEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A sidebar for the manager's library, shown with every tree open.
std::unique_ptr<SidebarView> shownSidebar(OrvManage& manager)
{
    auto sidebar = std::make_unique<SidebarView>(&manager);
    sidebar->resize(260, 900);
    sidebar->show();
    (void)QTest::qWaitForWindowExposed(sidebar.get());
    sidebar->list()->expandAll();
    return sidebar;
}

// The sidebar built for the library, shown, every tree opened and the first frame drawn.
void BM_SidebarBuild(benchmark::State& state)
{
    auto manager = makeManager();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto sidebar = shownSidebar(*manager);
        sidebar->list()->viewport()->repaint();
        settleEvents();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}

// The expanded tree scrolled from top to bottom a screen at a time, each frame drawn at once;
// the time of the whole pass and its slowest frame.
void BM_SidebarScrollRepaint(benchmark::State& state)
{
    auto manager = makeManager();
    const auto sidebar = shownSidebar(*manager);
    QTreeView* list = sidebar->list();
    settleEvents();
    QScrollBar* bar = list->verticalScrollBar();
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        bar->setValue(0);
        while (true) {
            QElapsedTimer frame;
            frame.start();
            list->viewport()->repaint();
            QCoreApplication::processEvents();
            worst = std::max(worst, frame.nsecsElapsed() / 1e6);
            if (bar->value() >= bar->maximum())
                break;
            bar->setValue(bar->value() + bar->pageStep());
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    state.counters["worst_frame_ms"] = worst;
}

// 2,000 progress updates, one per folder, applied and the visible rows drawn.
void BM_SidebarProgressUpdates(benchmark::State& state)
{
    auto manager = makeManager();
    const auto sidebar = shownSidebar(*manager);
    QTreeView* list = sidebar->list();
    settleEvents();
    const QStringList& folders = library().folders;
    int round = 0;
    for (auto _ : state) {
        QuietConsole quiet;
        ++round;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 2000; ++i) {
            const QString& folder = folders[i % folders.size()];
            manager->pipeline().setProcessing(folder, FolderProcessingState::thumbnails,
                                              (i % 100) / 100.0 + round * 1e-4,
                                              QStringLiteral("%1/2000").arg(i));
        }
        settleEvents();
        list->viewport()->repaint();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
}

} // namespace

BENCHMARK(BM_SidebarBuild)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidebarScrollRepaint)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidebarProgressUpdates)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
