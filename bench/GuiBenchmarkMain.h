#pragma once

#include <QApplication>
#include <benchmark/benchmark.h>

// The main of a benchmark that builds widgets: offscreen unless a platform is chosen, one
// application object, then every benchmark the command line selects.
inline int runWidgetBenchmarks(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
