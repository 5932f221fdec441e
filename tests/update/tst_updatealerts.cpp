/*
 * Drives UpdateService against a local UpdateTestServer and checks the dialogs that
 * UpdateAlertModifier opens over a main window. The tests cover which service flags make an alert
 * appear, what it says, which buttons it has, and what each click changes in the service, the user
 * defaults and the opened-URL record. Each test builds an AlertFixture, whose check() queues a
 * server answer, starts a check and waits on its future. Alerts are found as visible
 * UpdateAlertDialog children of the window, so a dialog counts as open only while it is shown.
 */
#include "UpdateFixtures.h"
#include "UpdateTestServer.h"
#include "update/UpdateAlertDialog.h"
#include "update/UpdateAlertModifier.h"
#include "update/UpdateService.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using Initiator = UpdateService::Initiator;

namespace {

// A main window carrying the alerts, and a service answering from a local server.
struct AlertFixture {
    // Members are built in declaration order, so server exists before service asks for its
    // baseURL. The modifier gets the window as its parent.
    AlertFixture() : service(server.baseURL()), alerts(new UpdateAlertModifier(&service, &window))
    {
        window.show();
    }
    bool check(const QJsonObject& answer, Initiator initiator)
    {
        server.respond(answer);
        QFuture<void> done = service.checkForUpdates(initiator);
        // Returns false if the check's future has not finished within 10 seconds; qWaitFor keeps
        // the event loop running meanwhile, so replies and signals are processed.
        return QTest::qWaitFor([&] { return done.isFinished(); }, 10000);
    }
    QList<UpdateAlertDialog*> openAlerts() const
    {
        QList<UpdateAlertDialog*> open;
        // Dialogs that still exist as children but are hidden are skipped.
        for (UpdateAlertDialog* alert : window.findChildren<UpdateAlertDialog*>())
            if (alert->isVisible())
                open << alert;
        return open;
    }
    void click(UpdateAlertDialog* alert, const QString& text)
    {
        // Clicks the first button whose label matches the given text exactly.
        for (QPushButton* button : alert->findChildren<QPushButton*>())
            if (button->text() == text)
                return button->click();
        QFAIL(qPrintable("no button " + text));
    }

    UpdateTestServer server;
    QMainWindow window;
    UpdateService service;
    UpdateAlertModifier* alerts;
};

QJsonObject answer(bool needsUpdate, bool forceUpdate = false)
{
    // Starts from the server's valid answer and overrides only the two update flags.
    QJsonObject object = UpdateTestServer::validAnswer();
    object["needs_update"] = needsUpdate;
    object["force_update"] = forceUpdate;
    return object;
}

} // namespace

class TestUpdateAlerts : public QObject {
    Q_OBJECT

private slots:
    void init();

    void updateAlertTexts();
    void updateAlertButtons_data();
    void updateAlertButtons();
    void forcedUpdateAlert();
    void skippedVersionShowsNoAlert();
    void upToDateAlert();
    void flagLoweredElsewhereClosesAlert();
    void userCheckWithUpdateUsesNoAlert();
    void failedMenuCheckAlertsItsWindowOnce();
    void failedCheckStartedElsewhereShowsNoAlert_data();
    void failedCheckStartedElsewhereShowsNoAlert();

private:
    OpenedUrlRecorder m_browser;
};

void TestUpdateAlerts::init()
{
    // Clearing the defaults before each test stops a skipped version or last check date left by
    // one test from suppressing alerts in the next.
    userDefaults().clear();
    m_browser.urls.clear();
}

void TestUpdateAlerts::updateAlertTexts()
{
    AlertFixture f;
    QVERIFY(f.check(answer(true), Initiator::Automatic));
    // An automatic check that finds an update raises showUpdateAlert, and the modifier turns that
    // into exactly one dialog.
    QVERIFY(f.service.showUpdateAlert());
    QCOMPARE(f.openAlerts().size(), 1);
    UpdateAlertDialog* alert = f.openAlerts().first();
    QCOMPARE(alert->windowTitle(), QString("检查更新"));
    // The alert is modal to its own main window, not to the whole application.
    QCOMPARE(alert->windowModality(), Qt::WindowModal);
    QCOMPARE(alert->parentWidget(), &f.window);
    QCOMPARE(alert->message(), QString("发现新版本 v2.0.0，当前版本 v1.0.0"));
    QCOMPARE(alert->buttonTexts(), QStringList({"立即更新", "稍后提醒", "跳过此版本"}));
    // The message label uses plain text, so server-supplied text is not interpreted as markup.
    QCOMPARE(alert->findChild<QLabel*>("alertMessage")->textFormat(), Qt::PlainText);
}

void TestUpdateAlerts::updateAlertButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("skipped");

    // Only the first button opens a URL, and only the last one stores the skipped version.
    QTest::newRow("update now") << "立即更新" << true << false;
    QTest::newRow("remind later") << "稍后提醒" << false << false;
    QTest::newRow("skip") << "跳过此版本" << false << true;
}

void TestUpdateAlerts::updateAlertButtons()
{
    QFETCH(QString, button);
    QFETCH(bool, opened);
    QFETCH(bool, skipped);

    AlertFixture f;
    QVERIFY(f.check(answer(true), Initiator::Automatic));
    // The window flag is raised first, so the final check can show that only skipping lowers it.
    f.service.setShowUpdateWindow(true);
    QCOMPARE(f.openAlerts().size(), 1);

    f.click(f.openAlerts().first(), button);
    QVERIFY(f.openAlerts().isEmpty());
    // Every button lowers showUpdateAlert, so the alert does not come back on its own.
    QVERIFY(!f.service.showUpdateAlert());
    QCOMPARE(m_browser.urls.size(), opened ? 1 : 0);
    QCOMPARE(userDefaults().value(UpdateService::skipVersionKey).toString(),
             skipped ? QString("2.0.0") : QString());
    // Skipping also lowers the window flag; the other buttons leave it alone.
    QCOMPARE(f.service.showUpdateWindow(), !skipped);
}

void TestUpdateAlerts::forcedUpdateAlert()
{
    AlertFixture f;
    // A forced update offers the update button alone.
    QVERIFY(f.check(answer(true, true), Initiator::Automatic));
    QCOMPARE(f.openAlerts().size(), 1);
    QCOMPARE(f.openAlerts().first()->buttonTexts(), QStringList{"立即更新"});

    // Escape only closes the alert: it must not stand in for the single button.
    QTest::keyClick(f.openAlerts().first(), Qt::Key_Escape);
    QVERIFY(f.openAlerts().isEmpty());
    QVERIFY(m_browser.urls.isEmpty());
    // Closing with Escape lowers the alert flag, just as a button does.
    QVERIFY(!f.service.showUpdateAlert());

    // Raising the flag again reopens the alert.
    f.service.setShowUpdateAlert(true);
    QCOMPARE(f.openAlerts().size(), 1);
    f.click(f.openAlerts().first(), "立即更新");
    QCOMPARE(m_browser.urls, QList<QUrl>{QUrl("https://example.org/download")});
    QVERIFY(f.openAlerts().isEmpty());
}

void TestUpdateAlerts::skippedVersionShowsNoAlert()
{
    // The skipped version equals the server's latest, so the answer is kept but no alert opens.
    userDefaults().setValue(UpdateService::skipVersionKey, "2.0.0");
    AlertFixture f;
    QVERIFY(f.check(answer(true), Initiator::Automatic));
    QVERIFY(f.service.hasUpdateInfo());
    QVERIFY(f.openAlerts().isEmpty());

    // With the last check date removed, a second fixture's automatic check that finds a version
    // newer than the skipped one does open an alert.
    userDefaults().remove(UpdateService::lastCheckDateKey);
    AlertFixture other;
    QJsonObject newer = answer(true);
    newer["latest_version"] = "2.1.0";
    QVERIFY(other.check(newer, Initiator::Automatic));
    QCOMPARE(other.openAlerts().size(), 1);
    QCOMPARE(other.openAlerts().first()->message(), QString("发现新版本 v2.1.0，当前版本 v1.0.0"));
}

void TestUpdateAlerts::upToDateAlert()
{
    AlertFixture f;
    QJsonObject upToDate = answer(false);
    upToDate["current_version"] = "0.9.9"; // The server's word, not the running version.
    // A user-initiated check that finds no update raises the up-to-date alert, whose message
    // carries the server's current version.
    QVERIFY(f.check(upToDate, Initiator::User));
    QVERIFY(f.service.showUpToDateAlert());
    QCOMPARE(f.openAlerts().size(), 1);
    UpdateAlertDialog* alert = f.openAlerts().first();
    QCOMPARE(alert->windowTitle(), QString("检查更新"));
    QCOMPARE(alert->message(), QString("您已经在使用最新版本 v0.9.9"));
    QCOMPARE(alert->buttonTexts(), QStringList{"好的"});

    f.click(alert, "好的");
    QVERIFY(f.openAlerts().isEmpty());
    QVERIFY(!f.service.showUpToDateAlert());
    QVERIFY(m_browser.urls.isEmpty());
}

void TestUpdateAlerts::flagLoweredElsewhereClosesAlert()
{
    AlertFixture f;
    QVERIFY(f.check(answer(true), Initiator::Automatic));
    QCOMPARE(f.openAlerts().size(), 1);
    // Skipping the version lowers the alert flag, which closes the open alert without opening any
    // URL.
    f.service.skipVersion(); // As from the update window.
    QVERIFY(f.openAlerts().isEmpty());
    QVERIFY(m_browser.urls.isEmpty());
}

void TestUpdateAlerts::userCheckWithUpdateUsesNoAlert()
{
    AlertFixture f;
    // A user check that finds an update raises the update window flag and opens no alert.
    QVERIFY(f.check(answer(true), Initiator::User));
    QVERIFY(f.service.showUpdateWindow());
    QVERIFY(f.openAlerts().isEmpty());
}

void TestUpdateAlerts::failedMenuCheckAlertsItsWindowOnce()
{
    AlertFixture f;
    QMainWindow other;
    // A second modifier on another window shares the service, so the test can check that only the
    // modifier that started the check shows its failure.
    auto* otherAlerts = new UpdateAlertModifier(&f.service, &other);
    other.show();
    // A 500 reply makes the check fail, and the service's error message is then shown in the
    // alert.
    f.server.respond(500, "Internal Server Error");

    // Asked for from the other window's menu: one alert, over that window.
    otherAlerts->checkOnRequest();
    // checkOnRequest returns before the check ends, so the service is still busy here.
    QVERIFY(f.service.isCheckingForUpdates());
    QTRY_VERIFY_WITH_TIMEOUT(otherAlerts->errorAlert(), 10000);
    QCOMPARE(f.service.errorMessage(), QString("网络连接失败"));
    QVERIFY(f.openAlerts().isEmpty());
    QVERIFY(!f.alerts->errorAlert());
    QCOMPARE(other.findChildren<UpdateAlertDialog*>().size(), 1);
    UpdateAlertDialog* alert = otherAlerts->errorAlert();
    QVERIFY(alert->isVisible());
    QCOMPARE(alert->parentWidget(), &other);
    QCOMPARE(alert->windowTitle(), QString("检查更新"));
    QCOMPARE(alert->message(), QString("网络连接失败"));
    QCOMPARE(alert->buttonTexts(), QStringList{"确定"});
    f.click(alert, "确定");
    // QTRY_VERIFY keeps the event loop running until the error alert has gone after the click.
    QTRY_VERIFY(!otherAlerts->errorAlert());

    // A request that succeeds raises no failure alert.
    f.server.respond(answer(false));
    f.alerts->checkOnRequest();
    QTRY_VERIFY_WITH_TIMEOUT(f.service.showUpToDateAlert(), 10000);
    // The short wait gives a late alert time to appear before the test checks that none did.
    QTest::qWait(50);
    QVERIFY(!f.alerts->errorAlert());
    QVERIFY(!otherAlerts->errorAlert());
}

void TestUpdateAlerts::failedCheckStartedElsewhereShowsNoAlert_data()
{
    // Checks started directly on the service, whether by the user or automatically, fail without
    // an error dialog on either window.
    QTest::addColumn<Initiator>("initiator");
    // The settings window's button: its error line shows the failure.
    QTest::newRow("started by the user elsewhere") << Initiator::User;
    QTest::newRow("automatic") << Initiator::Automatic;
}

void TestUpdateAlerts::failedCheckStartedElsewhereShowsNoAlert()
{
    QFETCH(Initiator, initiator);
    AlertFixture f;
    QMainWindow other;
    new UpdateAlertModifier(&f.service, &other);
    other.show();
    f.server.respond(500, "Internal Server Error");
    QFuture<void> done = f.service.checkForUpdates(initiator);
    QVERIFY(QTest::qWaitFor([&] { return done.isFinished(); }, 10000));
    QCOMPARE(f.service.errorMessage(), QString("网络连接失败"));
    QTest::qWait(50);
    QVERIFY(f.openAlerts().isEmpty());
    QVERIFY(other.findChildren<UpdateAlertDialog*>().isEmpty());
}

QTEST_MAIN(TestUpdateAlerts)
#include "tst_updatealerts.moc"
