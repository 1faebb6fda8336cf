// What one redraw of the main window's column costs. Auto mode publishes its countdown every
// second and every status change of a run redraws the whole column, readiness (with its look at
// the disk) included; this measures that redraw, with and without the layout and painting the
// event loop does after it.

#include "UiTestContext.h"

#include "stores/SettingsStore.h"
#include "stores/StatusStore.h"
#include "support/TempEnvironment.h"
#include "ui/menu/MenuContentView.h"

#include <QApplication>
#include <QDir>

#include <benchmark/benchmark.h>

namespace varnel {
namespace {

// The heaviest ordinary state: auto mode counting down over a watch folder without a chosen
// roster (so readiness looks for the default names on disk), a local run in its second batch.
struct Scene {
    Scene()
        : settings(context->settings())
        , status(context->status())
        , view(ui::MenuContentView::Services{&settings, &status, nullptr, nullptr, &context->runs()})
    {
        const QString watch = env.path() + QStringLiteral("/watch");
        QDir().mkpath(watch);
        settings.saveOpenAIAPIKey(QStringLiteral("sk-bench"));
        settings.setIngestFolder(QUrl::fromLocalFile(watch));
        settings.setAutoMode(true);
        settings.setUseTeamIdentification(true);
        StatusStore::Update update(status);
        status.setIsProcessing(true);
        status.setTotalFiles(25);
        status.setCurrentFileIndex(11);
        status.setTotalBatchCount(3);
        status.setCurrentBatchNumber(2);
        status.setCurrentBatchSize(10);
        status.setCurrentBatchStartIndex(10);
        status.setProcessed(10);
        status.setIsWaitingForAPI(true);
        status.setLastMessage(QStringLiteral("Processing batch 2 of 3 (10 images)..."));
        view.resize(480, 600);
        view.show();
        QCoreApplication::processEvents();
    }

    test::TempEnvironment env;
    std::unique_ptr<ApplicationContext> context = test::makeUiTestContext();
    SettingsStore &settings;
    StatusStore &status;
    ui::MenuContentView view;
};

void BM_ColumnRefresh(benchmark::State &state)
{
    Scene scene;
    int second = 9;
    for (auto _ : state) {
        scene.status.setNextScanCountdown(second);
        second = second == 0 ? 9 : second - 1;
    }
}
BENCHMARK(BM_ColumnRefresh)->Iterations(1)->Repetitions(100)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_ColumnRefreshAndRepaint(benchmark::State &state)
{
    Scene scene;
    int second = 9;
    for (auto _ : state) {
        scene.status.setNextScanCountdown(second);
        second = second == 0 ? 9 : second - 1;
        QCoreApplication::processEvents();
        scene.view.viewport()->repaint();
    }
}
BENCHMARK(BM_ColumnRefreshAndRepaint)
    ->Iterations(1)
    ->Repetitions(100)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace varnel

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
