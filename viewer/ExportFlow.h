#pragma once

#include "library/FailureCause.h"
#include "platform/OwnedWork.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QWidget;

// Exports files into a folder the user picks: a folder panel, then the JPEG quality dialog,
// then the export itself on a worker thread with a progress dialog, then an alert with the
// counts and the causes of any failures. A folder the user may not write is refused when it
// is chosen, and the panel asks again. The grid's and the viewer's menus share one flow per window.
// Several exports may run at once; each reports its own counts. GUI thread.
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
    void onExportFinished(const std::shared_ptr<Run>& run, int exported, int failed,
                          const QList<FailureCause>& causes);
    // The counts, and below them the causes of the failures in plain words.
    void showExportResult(int failed, int exported, const QList<QUrl>& targets,
                          const QList<FailureCause>& causes);
    void openPanel(const QList<QUrl>& targets, const QString& directory);
    // A chosen folder the user may not write is refused with this alert; the panel then
    // opens again for another folder.
    void showFolderRefusal(const QUrl& folder, const FailureCause& cause,
                           const QList<QUrl>& targets);

    QPointer<QWidget> m_window;
    int m_running = 0;
    orv::OwnedWork m_exports; // last: the exports end before the flow's state goes
};
