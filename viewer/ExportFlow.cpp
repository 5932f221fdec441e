#include "viewer/ExportFlow.h"

#include "library/Exporter.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "viewer/Alert.h"
#include "viewer/ExportProgressDialog.h"
#include "viewer/JPEGQualityDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <optional>
#include <utility>

struct ExportFlow::Run {
    QList<QUrl> targets;
    // Touched on the GUI thread only.
    QPointer<ExportProgressDialog> progress;
};

namespace {

// The folder chosen for the last export, shared by every window of this run. GUI thread.
QString& lastExportFolder()
{
    static QString folder;
    return folder;
}

} // namespace

ExportFlow::ExportFlow(QWidget* window) : QObject(window), m_window(window) {}

QString ExportFlow::startDirectory()
{
    const QString& last = lastExportFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    // A panel opened on a folder that does not exist takes its path for a typed name and
    // refuses every choice with a warning, so only an existing folder will do.
    if (QFileInfo(QDir::homePath()).isDir())
        return QDir::homePath();
    return QDir::rootPath();
}

void ExportFlow::forgetLastExportFolder()
{
    lastExportFolder().clear();
}

ExportFlow::~ExportFlow() = default;

void ExportFlow::start(const QList<QUrl>& targets)
{
    // Never the folder the program happened to be started from.
    openPanel(targets, startDirectory());
}

void ExportFlow::openPanel(const QList<QUrl>& targets, const QString& directory)
{
    auto* panel = new QFileDialog(m_window, QString(), directory);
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
        lastExportFolder() = chosen.first().toLocalFile();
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
    openApplicationModal(dialog);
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
    ++m_running;

    // The counts, or none when the flow went and stopped the export.
    struct Report {
        int exported = 0;
        int failed = 0;
    };
    using Counts = std::optional<Report>;
    // The progress reaches the dialog while it is open.
    ExportProgressDialog* dialog = run->progress;
    const orv::OwnerChannel toDialog(dialog);
    const QFuture<Counts> exporting =
        m_exports.run(orv::Qos::UserInitiated,
                      [run, folder, quality, dialog, toDialog](orv::OwnedWork::Stopping stopping) {
                          Counts counts;
                          Exporter::exportImages(
                              run->targets, folder, maxPixelSize, quality,
                              [&counts](int exported, int failed) {
                                  counts = Report{exported, failed};
                              },
                              [dialog, toDialog, &stopping](int done, int) {
                                  toDialog.send([dialog, done] { dialog->setDone(done); });
                                  return !stopping.load();
                              });
                          return counts;
                      });
    orv::continueOn(exporting, this, [this, run](const Counts& counts) {
        if (counts)
            onExportFinished(run, counts->exported, counts->failed);
    });
}

void ExportFlow::onExportFinished(const std::shared_ptr<Run>& run, int exported, int failed)
{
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
    openApplicationModal(alert);
}
