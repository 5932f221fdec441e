#include "viewer/ExportFlow.h"

#include "library/Exporter.h"
#include "platform/Dispatch.h"
#include "viewer/ExportProgressDialog.h"
#include "viewer/JPEGQualityDialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>

struct ExportFlow::Run {
    QList<QUrl> targets;
    std::atomic<bool> cancelled{false};
    // Touched on the GUI thread only.
    QPointer<ExportProgressDialog> progress;
};

ExportFlow::ExportFlow(QWidget* window) : QObject(window), m_window(window) {}

ExportFlow::~ExportFlow()
{
    for (const auto& run : m_runs)
        run->cancelled = true;
}

void ExportFlow::start(const QList<QUrl>& targets)
{
    auto* panel = new QFileDialog(m_window);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setWindowTitle(tr("选择导出照片的目标文件夹"));
    panel->setLabelText(QFileDialog::Accept, tr("选择文件夹"));
    // The panel does not block the window: the user may go on working while it is open.
    panel->setWindowModality(Qt::NonModal);
    connect(panel, &QDialog::finished, this, [this, panel, targets](int result) {
        const QList<QUrl> chosen = panel->selectedUrls();
        panel->deleteLater();
        if (result != QDialog::Accepted || chosen.isEmpty() || !chosen.first().isLocalFile())
            return;
        showJPEGQualityDialog(chosen.first(), targets);
    });
    panel->show();
}

void ExportFlow::showJPEGQualityDialog(const QUrl& folder, const QList<QUrl>& targets)
{
    auto* dialog = new JPEGQualityDialog(m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog, folder, targets](int result) {
        if (result == QDialog::Accepted)
            runExport(targets, folder, dialog->quality());
    });
    dialog->open();
}

void ExportFlow::runExport(const QList<QUrl>& targets, const QUrl& folder, double quality)
{
    // The library exports nothing and reports nothing for an empty list.
    if (targets.isEmpty())
        return;
    auto run = std::make_shared<Run>();
    run->targets = targets;
    run->progress = new ExportProgressDialog(int(targets.size()), m_window);
    run->progress->show();
    m_runs << run;
    ++m_running;

    QPointer<ExportFlow> self(this);
    orv::runAsync(orv::Qos::UserInitiated, [run, folder, quality, self] {
        Exporter::exportImages(
            run->targets, folder, maxPixelSize, quality,
            [run, self](int exported, int failed) {
                orv::postToMain([run, self, exported, failed] {
                    if (self)
                        self->onExportFinished(run, exported, failed);
                });
            },
            [run](int done, int) {
                orv::postToMain([run, done] {
                    if (run->progress)
                        run->progress->setDone(done);
                });
                return !run->cancelled.load();
            });
    });
}

void ExportFlow::onExportFinished(const std::shared_ptr<Run>& run, int exported, int failed)
{
    m_runs.removeOne(run);
    --m_running;
    if (run->progress) {
        run->progress->finish();
        run->progress->deleteLater();
    }
    emit exportFinished(exported, failed, int(run->targets.size()));
    showExportResult(failed, exported, run->targets);
}

void ExportFlow::showExportResult(int failed, int exported, const QList<QUrl>& targets)
{
    auto* alert = new QMessageBox(m_window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setText(tr("导出完成"));
    if (failed != 0) {
        alert->setInformativeText(tr("export_partial", "Export partial/failure message")
                                      .arg(exported)
                                      .arg(targets.size())
                                      .arg(failed));
        alert->setIcon(QMessageBox::Warning);
    } else {
        alert->setInformativeText(tr("export_success", "Export success message", exported));
        alert->setIcon(QMessageBox::Information);
    }
    alert->addButton(tr("确定"), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->show();
}
