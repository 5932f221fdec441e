/*
 * Tests the export flow from a user's point of view: each test calls ExportFlow::start with a list
 * of photo URLs, answers the folder panel and the JPEG quality dialog it opens under the test
 * window, then checks the exportFinished signal, the recorded alerts, the progress dialog and the
 * files on disk. init gives every test a fresh temporary folder, a fresh shown window and a flow
 * parented to it, and cleanup destroys them. The path is always the same: start, then the panel,
 * then the quality dialog, then the export. The exportFinished arguments compared below read as
 * {exported, failed, total}; for example {2, 1, 3} pairs with "Exported 2 of 3 files; 1 failed.".
 * initTestCase loads the English translation so that dialog and alert texts can be compared as
 * strings.
 */
#include "AlertRecorder.h"
#include "AsNobody.h"
#include "LogCapture.h"
#include "viewer/ExportFlow.h"
#include "viewer/ExportProgressDialog.h"
#include "viewer/JPEGQualityDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

// QTest runs each private slot in turn, with init before it and cleanup after it, so no test sees
// another test's window, flow or files.
class TestExportFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sliderShowsItsValue();
    void cancelEndsTheFlowSilently_data();
    void cancelEndsTheFlowSilently();
    void emptyTargetsExportNothing();
    void oneFileSucceeds();
    void oneFailureInThree();
    void folderTheUserMayNotWriteFailsItsFiles();
    void summaryShowsTheCountsAlone();
    void windowStaysAliveWhileExporting();
    void twoExportsReportTheirOwnCounts();
    void closingTheWindowStopsTheExport();
    void panelOpensInPicturesThenTheLastFolder();

private:
    // Sources go under src/, which init creates inside the temporary folder of the current test.
    QString sourcePath(const QString& name) const { return m_dir->filePath("src/" + name); }
    // The out folder is not created here; each test makes it, or deliberately leaves it out,
    // before exporting.
    QString target() const { return m_dir->filePath("out"); }
    QUrl photo(const QString& name, QSize size = QSize(300, 200));
    // The panel is looked up among the children of the test window, so it is found only if the
    // flow parents its dialogs there.
    QFileDialog* waitForPanel() { return waitForVisibleChild<QFileDialog>(m_window.get()); }
    JPEGQualityDialog* waitForQualityDialog()
    {
        return waitForVisibleChild<JPEGQualityDialog>(m_window.get());
    }
    // Accepts the open panel with `folder` and confirms the quality dialog at `value`.
    void choose(const QString& folder, int value = JPEGQualityDialog::startValue);
    // Only files are listed, sorted by name, so tests can compare whole QStringLists regardless of
    // the order files were written in.
    static QStringList filesIn(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    // Installed for the whole run so that texts such as "Export Complete" and "Choose Folder"
    // match exactly.
    QTranslator m_translator;
    // The panel's start folder comes from the home folder: the tests bring their own.
    QTemporaryDir m_home;
    // This is a pointer so cleanup can delete the folder after the window, and init can make a new
    // one for each test.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_window;
    // This is not owned here: the flow is a child of m_window and dies with it, which is why
    // closingTheWindowStopsTheExport sets this to null.
    ExportFlow* m_flow = nullptr;
};

void TestExportFlow::initTestCase()
{
    QVERIFY(m_translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_en.qm")));
    QCoreApplication::installTranslator(&m_translator);
    QVERIFY(m_home.isValid());
    // Any per-user location Qt derives from HOME, such as the Pictures folder, now falls inside
    // the temporary home. With XDG_CONFIG_HOME unset, the config location also follows HOME.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("XDG_CONFIG_HOME");
}

void TestExportFlow::init()
{
    // A new temporary folder for each test keeps source and output files from leaking between
    // tests.
    m_dir = std::make_unique<QTemporaryDir>();
    QDir().mkpath(m_dir->filePath("src"));
    m_window = std::make_unique<QWidget>();
    m_window->resize(400, 300);
    // The window is shown so that dialogs parented to it can become visible, which is what the
    // waitFor helpers look for.
    m_window->show();
    m_flow = new ExportFlow(m_window.get());
}

void TestExportFlow::cleanup()
{
    // The window goes first, so the flow and its dialogs are destroyed before the folder they may
    // still be writing into is removed.
    m_window.reset();
    m_dir.reset();
}

QUrl TestExportFlow::photo(const QString& name, QSize size)
{
    // The photo is a solid colour saved as JPEG at quality 95. If saving fails, an empty QUrl
    // comes back, so the caller's list still has an entry at that position.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = sourcePath(name);
    if (!image.save(path, "JPEG", 95))
        return {};
    return QUrl::fromLocalFile(path);
}

// A failing QVERIFY here returns only from choose. The test is already marked failed, but the
// caller keeps running.
void TestExportFlow::choose(const QString& folder, int value)
{
    QFileDialog* panel = waitForPanel();
    QVERIFY(panel);
    panel->setDirectory(folder);
    // accept is a slot, so it can be invoked by name on the panel that lives in this thread.
    QMetaObject::invokeMethod(panel, "accept");
    JPEGQualityDialog* dialog = waitForQualityDialog();
    QVERIFY(dialog);
    // The slider runs from 1 to 100. The default is JPEGQualityDialog::startValue unless the
    // caller passes another value.
    dialog->slider()->setValue(value);
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
}

void TestExportFlow::sliderShowsItsValue()
{
    m_flow->start({photo("a.jpg")});
    QFileDialog* panel = waitForPanel();
    QVERIFY(panel);
    QCOMPARE(panel->fileMode(), QFileDialog::Directory);
    QVERIFY(panel->testOption(QFileDialog::ShowDirsOnly));
    QCOMPARE(panel->windowModality(), Qt::NonModal);
    QCOMPARE(panel->windowTitle(), QStringLiteral("Choose the folder to export the photos to"));
    QCOMPARE(panel->labelText(QFileDialog::Accept), QStringLiteral("Choose Folder"));
    QDir().mkpath(target());
    panel->setDirectory(target());
    QMetaObject::invokeMethod(panel, "accept");

    JPEGQualityDialog* dialog = waitForQualityDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->slider()->minimum(), 1);
    QCOMPARE(dialog->slider()->maximum(), 100);
    // The default of 85 shows as "85" and as quality 0.85. Setting 43 gives 0.43 below, so quality
    // is the slider value divided by 100.
    QCOMPARE(dialog->valueLabel()->text(), QStringLiteral("85"));
    QCOMPARE(dialog->quality(), 0.85);
    dialog->slider()->setValue(43);
    QCOMPARE(dialog->valueLabel()->text(), QStringLiteral("43"));
    QCOMPARE(dialog->quality(), 0.43);
    // SliderToMinimum drives the slider to its minimum, which must be labelled "1".
    dialog->slider()->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(dialog->valueLabel()->text(), QStringLiteral("1"));
    QCOMPARE(dialog->exportButton()->text(), QStringLiteral("Export"));
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Cancel"));
    QVERIFY(dialog->exportButton()->isDefault());
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    // Rejecting ends the flow here, so this test writes nothing.
    dialog->reject();
}

void TestExportFlow::cancelEndsTheFlowSilently_data()
{
    // One row cancels at the folder panel and the other at the quality dialog; both must leave no
    // trace.
    QTest::addColumn<bool>("atPanel");
    QTest::newRow("folder panel") << true;
    QTest::newRow("quality dialog") << false;
}

void TestExportFlow::cancelEndsTheFlowSilently()
{
    QFETCH(bool, atPanel);
    AlertRecorder alerts;
    QSignalSpy finished(m_flow, &ExportFlow::exportFinished);
    QDir().mkpath(target());
    m_flow->start({photo("a.jpg")});
    QFileDialog* panel = waitForPanel();
    QVERIFY(panel);
    if (atPanel) {
        panel->reject();
        // Waiting 100 ms gives the event loop time to show a quality dialog, if one were wrongly
        // opened, before the check below.
        QTest::qWait(100);
        QVERIFY(m_window->findChildren<JPEGQualityDialog*>().isEmpty());
    } else {
        panel->setDirectory(target());
        QMetaObject::invokeMethod(panel, "accept");
        JPEGQualityDialog* dialog = waitForQualityDialog();
        QVERIFY(dialog);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTest::qWait(100);
    }
    // A cancel starts no export, shows no progress dialog, emits no exportFinished, raises no
    // alert and writes no file.
    QCOMPARE(m_flow->runningExports(), 0);
    QVERIFY(m_window->findChildren<ExportProgressDialog*>().isEmpty());
    QCOMPARE(finished.size(), 0);
    QVERIFY(alerts.alerts().isEmpty());
    QCOMPARE(filesIn(target()), QStringList());
}

void TestExportFlow::emptyTargetsExportNothing()
{
    AlertRecorder alerts;
    QDir().mkpath(target());
    // With an empty list the panel and the quality dialog still appear, but confirming them starts
    // nothing and reports nothing.
    m_flow->start({});
    choose(target());
    QTest::qWait(100);
    QCOMPARE(m_flow->runningExports(), 0);
    QVERIFY(m_window->findChildren<ExportProgressDialog*>().isEmpty());
    QVERIFY(alerts.alerts().isEmpty());
    QCOMPARE(filesIn(target()), QStringList());
}

void TestExportFlow::oneFileSucceeds()
{
    AlertRecorder alerts;
    QSignalSpy finished(m_flow, &ExportFlow::exportFinished);
    // The source is 3000×1500. The written copy is checked below to be 2048×1024, the same 2:1
    // ratio scaled down.
    m_flow->start({photo("big.jpg", QSize(3000, 1500))});
    // The folder does not exist yet; the export creates it.
    QDir().mkpath(m_dir->filePath("parent"));
    QFileDialog* panel = waitForPanel();
    QVERIFY(panel);
    panel->setDirectory(m_dir->filePath("parent"));
    QMetaObject::invokeMethod(panel, "accept");
    JPEGQualityDialog* dialog = waitForQualityDialog();
    QVERIFY(dialog);
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);

    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList{1, 0, 1}));
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const auto& alert = alerts.alerts().first();
    QCOMPARE(alert.text, QStringLiteral("Export Complete"));
    QCOMPARE(alert.informativeText, QStringLiteral("Exported 1 file."));
    QCOMPARE(alert.icon, QMessageBox::Information);
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(alert.modality, Qt::ApplicationModal);
    QCOMPARE(filesIn(m_dir->filePath("parent")), QStringList{"big.jpg"});
    // QImageReader::size reads the dimensions from the file header without decoding the whole
    // image.
    QCOMPARE(QImageReader(m_dir->filePath("parent/big.jpg")).size(), QSize(2048, 1024));
    // QTRY_VERIFY is used because the progress dialog may be removed only after the finished
    // signal and the alert.
    QTRY_VERIFY(m_window->findChildren<ExportProgressDialog*>().isEmpty());
}

void TestExportFlow::oneFailureInThree()
{
    AlertRecorder alerts;
    QSignalSpy finished(m_flow, &ExportFlow::exportFinished);
    QDir().mkpath(target());
    m_flow->start(
        {photo("a.jpg"), QUrl::fromLocalFile(sourcePath("vanished.png")), photo("c.jpg")});
    choose(target(), 50);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList{2, 1, 3}));
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const auto& alert = alerts.alerts().first();
    QCOMPARE(alert.text, QStringLiteral("Export Complete"));
    QCOMPARE(alert.informativeText, QStringLiteral("Exported 2 of 3 files; 1 failed."));
    QCOMPARE(alert.icon, QMessageBox::Warning);
    QCOMPARE(filesIn(target()), (QStringList{"a.jpg", "c.jpg"}));
}

void TestExportFlow::folderTheUserMayNotWriteFailsItsFiles()
{
    // The folder is not looked at when it is chosen: its files fail and are counted.
    ORV_RUN_AS_NOBODY();
    const QString closed = target();
    QVERIFY(QDir().mkpath(closed));
    AsNobody::ModeGuard modes;
    QVERIFY(modes.set(closed, AsNobody::closedFolder));
    AlertRecorder alerts;
    QSignalSpy finished(m_flow, &ExportFlow::exportFinished);
    m_flow->start({photo("a.jpg")});
    choose(closed);
    QTRY_COMPARE(finished.size(), 1);
    // The one file fails and is counted: 0 exported, 1 failed, 1 total.
    QCOMPARE(finished.first(), (QVariantList{0, 1, 1}));
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const auto alert = alerts.alerts().first();
    QCOMPARE(alert.text, QStringLiteral("Export Complete"));
    QCOMPARE(alert.informativeText, QStringLiteral("Exported 0 of 1 files; 1 failed."));
    QCOMPARE(alert.icon, QMessageBox::Warning);
    // No panel comes back to ask for another folder.
    QTest::qWait(100);
    // Any panel still present must be hidden, so a failed export does not reopen the folder panel.
    for (const QFileDialog* panel : m_window->findChildren<QFileDialog*>())
        QVERIFY(!panel->isVisible());
    QCOMPARE(alerts.alerts().size(), 1);
    QVERIFY(filesIn(closed).isEmpty());
}

void TestExportFlow::summaryShowsTheCountsAlone()
{
    // The folder closes after it was chosen: the files fail; the summary gives the counts, and
    // why they failed is on the console.
    ORV_RUN_AS_NOBODY();
    QDir().mkpath(target());
    AlertRecorder alerts;
    QSignalSpy finished(m_flow, &ExportFlow::exportFinished);
    m_flow->start({photo("a.jpg"), photo("b.jpg")});
    QFileDialog* panel = waitForPanel();
    QVERIFY(panel);
    panel->setDirectory(target());
    QMetaObject::invokeMethod(panel, "accept");
    JPEGQualityDialog* dialog = waitForQualityDialog();
    QVERIFY(dialog);
    // The folder is closed after it was chosen and before Export is clicked, so both files fail
    // while being written.
    AsNobody::ModeGuard modes;
    QVERIFY(modes.set(target(), AsNobody::closedFolder));
    // The log capture starts just before the export, so its lines include the per-file error
    // messages.
    LogCapture log;
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList{0, 2, 2}));
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().informativeText,
             QStringLiteral("Exported 0 of 2 files; 2 failed."));
    const QStringList lines = log.lines();
    // On failure, the captured lines are printed to show what was logged instead.
    QVERIFY2(!linesStartingWith(lines, QStringLiteral("Error exporting a.jpg: ")).isEmpty(),
             qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(!linesStartingWith(lines, QStringLiteral("Error exporting b.jpg: ")).isEmpty(),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestExportFlow::windowStaysAliveWhileExporting()
{
    // Sixteen 4000×3000 images make the export take long enough for the 5 ms sampler to fire many
    // times.
    QList<QUrl> targets;
    for (int i = 0; i < 16; ++i)
        targets << photo(QStringLiteral("p%1.jpg").arg(i), QSize(4000, 3000));
    AlertRecorder alerts;
    QSignalSpy finished(m_flow, &ExportFlow::exportFinished);
    QDir().mkpath(target());

    // A timer of the window's thread samples the dialog while the files are written.
    int ticks = 0;
    QList<int> seen;
    bool sawModalDialog = false;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, this, [&] {
        ++ticks;
        for (auto* dialog : m_window->findChildren<ExportProgressDialog*>()) {
            if (!dialog->isVisible())
                continue;
            // This flag is rewritten on every tick that finds a visible dialog, so it reflects the
            // latest sample taken.
            sawModalDialog = dialog->windowModality() == Qt::WindowModal && dialog->total() == 16;
            // done() is recorded only when it changes, so seen holds distinct progress steps;
            // is_sorted then checks that progress never went back.
            if (seen.isEmpty() || seen.last() != dialog->done())
                seen << dialog->done();
        }
    });
    sampler.start(5);
    m_flow->start(targets);
    choose(target());
    // choose has returned and the export is still counted as running, so start does not block
    // until the files are written.
    QCOMPARE(m_flow->runningExports(), 1);
    const int ticksAtStart = ticks;
    // The 60 s limit leaves room for slow machines to encode sixteen large files.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QVERIFY(sawModalDialog);
    // More than ten ticks during the export show the window's event loop kept running while the
    // files were written.
    QVERIFY2(ticks - ticksAtStart > 10, qPrintable(QString::number(ticks - ticksAtStart)));
    // Progress moved through values between the start and the end.
    QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    QCOMPARE(finished.first(), (QVariantList{16, 0, 16}));
    QCOMPARE(filesIn(target()).size(), 16);
    QTRY_COMPARE(alerts.alerts().size(), 1);
}

void TestExportFlow::twoExportsReportTheirOwnCounts()
{
    AlertRecorder alerts;
    QSignalSpy finished(m_flow, &ExportFlow::exportFinished);
    const QString first = m_dir->filePath("first");
    const QString second = m_dir->filePath("second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    QList<QUrl> many;
    for (int i = 0; i < 10; ++i)
        many << photo(QStringLiteral("m%1.jpg").arg(i), QSize(3000, 2000));
    m_flow->start(many);
    choose(first);
    m_flow->start({photo("x.jpg"), QUrl::fromLocalFile(sourcePath("gone.tif"))});
    choose(second);
    // The second export starts while the first is still running, so both count at once.
    QCOMPARE(m_flow->runningExports(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
    // The two exports may finish in either order, so the results are sorted by total (index 2)
    // before comparing.
    QList<QVariantList> counts{finished.at(0), finished.at(1)};
    std::sort(counts.begin(), counts.end(), [](const QVariantList& a, const QVariantList& b) {
        return a[2].toInt() < b[2].toInt();
    });
    // gone.tif does not exist, so the smaller export reports 1 exported, 1 failed, 2 total.
    QCOMPARE(counts[0], (QVariantList{1, 1, 2}));
    QCOMPARE(counts[1], (QVariantList{10, 0, 10}));
    QTRY_COMPARE(alerts.alerts().size(), 2);
    QCOMPARE(filesIn(first).size(), 10);
    QCOMPARE(filesIn(second), QStringList{"x.jpg"});
    QCOMPARE(m_flow->runningExports(), 0);
}

// The window closes during an export: the file under way is finished before the window is
// gone, no other file is started, and nothing is reported.
void TestExportFlow::closingTheWindowStopsTheExport()
{
    QList<QUrl> targets;
    for (int i = 0; i < 8; ++i)
        targets << photo(QStringLiteral("w%1.jpg").arg(i), QSize(4000, 3000));
    AlertRecorder alerts;
    QDir().mkpath(target());
    m_flow->start(targets);
    choose(target());
    // The window is closed only once at least one file has been written, so the export is known to
    // be under way.
    QTRY_VERIFY(!filesIn(target()).isEmpty());
    m_window.reset();
    // The flow was a child of the window and is now deleted, so this pointer must not be used
    // again.
    m_flow = nullptr;
    // This snapshot is taken right after the window is destroyed. The 300 ms wait then must show
    // no new file, and fewer than all 8 written.
    const QStringList written = filesIn(target());
    QTest::qWait(300);
    QCOMPARE(filesIn(target()), written);
    QVERIFY2(written.size() < targets.size(), qPrintable(written.join(' ')));
    QVERIFY(alerts.alerts().isEmpty());
}

void TestExportFlow::panelOpensInPicturesThenTheLastFolder()
{
    // Started from a folder of no interest: the panel must not open there.
    const QString startedIn = QDir::currentPath();
    // The current folder is moved into the temporary folder, so a panel that wrongly opened in the
    // working folder would be caught by the comparison below.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // The remembered folder is shared by every ExportFlow, so it is cleared before and after this
    // test.
    ExportFlow::forgetLastExportFolder();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Pictures resolves inside the temporary home, which does not have it yet, so it is created
    // for the panel to open in.
    QVERIFY(QDir().mkpath(pictures));

    m_flow->start({photo("a.jpg")});
    QFileDialog* panel = waitForPanel();
    QVERIFY(panel);
    // Canonical paths are compared so that symlinks or trailing separators in either path cannot
    // cause a mismatch.
    QCOMPARE(QDir(panel->directory()).canonicalPath(), QDir(pictures).canonicalPath());
    QMetaObject::invokeMethod(panel, "reject");
    QTRY_VERIFY(!panel->isVisible());

    // The folder chosen for an export is where the next one starts, in every window.
    AlertRecorder alerts;
    QDir().mkpath(target());
    m_flow->start({photo("a.jpg")});
    choose(target());
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QWidget other;
    other.show();
    // The second flow is a child of the stack widget other and is destroyed with it at the end of
    // this function.
    auto* otherFlow = new ExportFlow(&other);
    otherFlow->start({photo("b.jpg")});
    panel = waitForVisibleChild<QFileDialog>(&other);
    QVERIFY(panel);
    QCOMPARE(QDir(panel->directory()).canonicalPath(), QDir(target()).canonicalPath());
    QMetaObject::invokeMethod(panel, "reject");

    // A remembered folder that is gone no longer counts.
    QVERIFY(QDir(target()).removeRecursively());
    // With the remembered folder deleted, startDirectory falls back to Pictures again.
    QCOMPARE(QDir(ExportFlow::startDirectory()).canonicalPath(), QDir(pictures).canonicalPath());
    ExportFlow::forgetLastExportFolder();

    // A home folder that does not exist (a fresh account, a service user): the panel still
    // opens on a real folder, and choosing one goes on to the quality dialog.
    qputenv("HOME", QFile::encodeName(m_dir->filePath("no-such-home")));
    // Even with HOME pointing nowhere, startDirectory returns an existing folder.
    QVERIFY(QFileInfo(ExportFlow::startDirectory()).isDir());
    QDir().mkpath(target());
    m_flow->start({photo("a.jpg")});
    choose(target());
    // The count is 2 because the same recorder also holds the alert from the earlier export in
    // this test.
    QTRY_COMPARE(alerts.alerts().size(), 2);
    // HOME, the remembered folder and the working folder are restored, so later tests start from
    // the state initTestCase set up.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    ExportFlow::forgetLastExportFolder();
    QDir::setCurrent(startedIn);
}

// QTEST_MAIN supplies main and the application object that the widget tests need.
QTEST_MAIN(TestExportFlow)
#include "tst_exportflow.moc"
