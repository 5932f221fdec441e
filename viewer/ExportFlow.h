#pragma once

#include "platform/OwnedWork.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QWidget;

// Exports files into a folder the user picks: a folder panel, then the JPEG quality dialog,
// then the export itself on a worker thread with a progress dialog, then an alert with the
// counts; why files failed is on the console. The grid's and the viewer's menus share one flow
// per window. Several exports may run at once; each reports its own counts. GUI thread.
class ExportFlow : public QObject {
    Q_OBJECT

public:
    static constexpr int maxPixelSize = 2048;

    // Dialogs and alerts belong to `window`, which also owns the flow.
    explicit ExportFlow(QWidget* window);
    // Exports still running stop before their next file and report nothing; the flow waits
    // for the file under way.
    ~ExportFlow() override;

    // Opens the folder panel for `targets` and returns at once. Cancelling the panel or the
    // quality dialog ends the flow silently; an empty list shows both and exports nothing.
    void start(const QList<QUrl>& targets);

    // Exports started and not yet reported.
    int runningExports() const { return m_running; }

    // Where the folder panel opens: the folder chosen for the last export of this run of the
    // program while it exists, else the user's Pictures folder, else the home folder. It is
    // kept in memory only: nothing of it is stored between runs.
    static QString startDirectory();
    // Forgets the last export folder, as a new run of the program starts; for tests.
    static void forgetLastExportFolder();

signals:
    // The counts of one export, just before its result alert is shown.
    void exportFinished(int exported, int failed, int total);

private:
    struct Run;

    void showJPEGQualityDialog(const QUrl& folder, const QList<QUrl>& targets);
    void runExport(const QList<QUrl>& targets, const QUrl& folder, double quality);
    void onExportFinished(const std::shared_ptr<Run>& run, int exported, int failed);
    void showExportResult(int failed, int exported, const QList<QUrl>& targets);
    void openPanel(const QList<QUrl>& targets, const QString& directory);

    QPointer<QWidget> m_window;
    int m_running = 0;
    orv::OwnedWork m_exports; // last: the exports end before the flow's state goes
};
