/*
 * Checks the update notification window against a real UpdateService that has fetched a canned
 * answer from a local UpdateTestServer, so the window is built from decoded server data rather
 * than hand-made structs. Each case sets up an AnsweredService, constructs the window on its
 * service and inspects child widgets by object name through the child, shown and visibleTexts
 * helpers. The window takes its content from the service when built, and it redraws itself when
 * that same service receives a later answer. init clears stored defaults and recorded URLs before
 * every case, so skip choices and opened pages from one case cannot leak into the next.
 */
#include "UpdateFixtures.h"
#include "UpdateTestServer.h"
#include "update/PriorityBadge.h"
#include "update/PriorityStyle.h"
#include "update/UpdateNotificationWindow.h"
#include "update/UpdateService.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>

using Initiator = UpdateService::Initiator;

namespace {

// A service holding the given answer, as after a check the user asked for.
struct AnsweredService {
    // server is declared before service, so it is constructed first and server.baseURL() is
    // already usable in this initializer; swapping the two members would build the service from an
    // address of an unconstructed server. The constructor waits up to 10 s for the user-started
    // check, so a window built afterwards sees a finished answer.
    explicit AnsweredService(const QJsonObject& answer) : service(server.baseURL())
    {
        server.respond(answer);
        QFuture<void> check = service.checkForUpdates(Initiator::User);
        QVERIFY(QTest::qWaitFor([&] { return check.isFinished(); }, 10000));
    }
    // Serves a new answer and runs another user check on the same service, so a test can watch how
    // an already built window reacts to it.
    void answerAgain(const QJsonObject& answer)
    {
        server.respond(answer);
        QFuture<void> check = service.checkForUpdates(Initiator::User);
        QVERIFY(QTest::qWaitFor([&] { return check.isFinished(); }, 10000));
    }

    UpdateTestServer server;
    UpdateService service;
};

// Returns the valid answer with one key replaced, or removed when the value is
// QJsonValue::Undefined; for example answerWith("release_notes", QJsonValue::Undefined) yields an
// answer with no release notes at all.
QJsonObject answerWith(const QString& key, const QJsonValue& value)
{
    QJsonObject answer = UpdateTestServer::validAnswer();
    if (value.isUndefined())
        answer.remove(key);
    else
        answer.insert(key, value);
    return answer;
}

// Looks the child up by object name at any depth below the window and returns null when no child
// of that type and name exists.
template <typename T> T* child(const QWidget& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

// Uses isVisibleTo the window rather than isVisible, so the result reflects the widget's and its
// ancestors' hidden state even when the window itself was never shown, as in header. A missing
// widget counts as not shown.
bool shown(const QWidget& window, const char* name)
{
    const QWidget* widget = child<QWidget>(window, name);
    return widget && widget->isVisibleTo(&window);
}

// Collects the texts of the visible labels with this object name, in the order findChildren
// returns them; hidden labels sharing the name are skipped, so collapsed or stale content does not
// count.
QStringList visibleTexts(const QWidget& window, const char* name)
{
    QStringList texts;
    for (const QLabel* label : window.findChildren<QLabel*>(QString::fromLatin1(name)))
        if (label->isVisibleTo(&window))
            texts << label->text();
    return texts;
}

} // namespace

class TestUpdateNotificationWindow : public QObject {
    Q_OBJECT

private slots:
    // Starts every case with nothing skipped, no stored dates and no recorded URLs.
    void init();

    void priority_data();
    void priority();
    void header();
    void detailsToggle_data();
    void detailsToggle();
    void forcedUpdate();
    void buttons_data();
    void buttons();
    void withoutAnswer();
    void serverTextIsPlain();
    void largeNotesAreBounded();
    void redrawsOnNewAnswer();
    void singleWindow();

private:
    // Records the URLs the code asks to open, so a test compares what would have been opened
    // without a browser being launched.
    OpenedUrlRecorder m_browser;
};

void TestUpdateNotificationWindow::init()
{
    userDefaults().clear();
    m_browser.urls.clear();
}

// Priority text is matched exactly: "Critical" with a capital letter falls back to the same
// generic title, download symbol and blue as an unknown value such as "urgent".
void TestUpdateNotificationWindow::priority_data()
{
    QTest::addColumn<QString>("priority");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QColor>("color");

    QTest::newRow("critical") << "critical"
                              << "重要更新"
                              << "exclamationmark.triangle.fill" << updatecolors::red;
    QTest::newRow("recommended") << "recommended"
                                 << "推荐更新"
                                 << "arrow.down.circle.fill" << updatecolors::orange;
    QTest::newRow("optional") << "optional"
                              << "可选更新"
                              << "info.circle.fill" << updatecolors::blue;
    QTest::newRow("case differs") << "Critical"
                                  << "发现新版本"
                                  << "arrow.down.circle.fill" << updatecolors::blue;
    QTest::newRow("unknown") << "urgent"
                             << "发现新版本"
                             << "arrow.down.circle.fill" << updatecolors::blue;
}

void TestUpdateNotificationWindow::priority()
{
    QFETCH(QString, priority);
    QFETCH(QString, title);
    QFETCH(QString, symbol);
    QFETCH(QColor, color);

    AnsweredService answered(answerWith("update_priority", priority));
    UpdateNotificationWindow window(&answered.service);
    QCOMPARE(child<QLabel>(window, "titleLabel")->text(), title);
    const auto* badge = child<PriorityBadge>(window, "priorityBadge");
    QCOMPARE(badge->symbol(), symbol);
    // The priority colour is applied both to the badge and to the latest version label's text.
    QCOMPARE(badge->color(), color);
    QCOMPARE(child<QLabel>(window, "latestVersionLabel")->palette().color(QPalette::WindowText),
             color);
}

void TestUpdateNotificationWindow::header()
{
    AnsweredService answered(UpdateTestServer::validAnswer());
    // The window is never shown here; shown() checks visibility relative to the window, so the
    // hidden rows still read correctly. The collapsed size is 480 by 280, and both version labels
    // put a "v" in front of the answer's version.
    UpdateNotificationWindow window(&answered.service);
    QCOMPARE(window.windowTitle(), QString("软件更新"));
    QCOMPARE(window.width(), 480);
    QCOMPARE(window.height(), 280);
    QCOMPARE(child<QLabel>(window, "currentVersionLabel")->text(), QString("v1.0.0"));
    QCOMPARE(child<QLabel>(window, "latestVersionLabel")->text(), QString("v2.0.0"));
    QCOMPARE(child<QLabel>(window, "releaseDateLabel")->text(), QString("发布日期: 2026-12-01"));
    QCOMPARE(visibleTexts(window, "notesTitleLabel"), QStringList{"Version 2.0"});
    QCOMPARE(child<QToolButton>(window, "closeButton")->toolTip(), QString("关闭"));
    // A non-forced answer hides the warning row and keeps both the skip and later buttons.
    QVERIFY(!shown(window, "warningRow"));
    QVERIFY(shown(window, "skipButton"));
    QVERIFY(shown(window, "laterButton"));
    QCOMPARE(child<QPushButton>(window, "updateNowButton")->text(), QString("立即更新"));
}

// The details block appears whenever release notes exist, even when both lists are empty and no
// section title shows; without release notes the toggle still expands the window but has no block
// to show.
void TestUpdateNotificationWindow::detailsToggle_data()
{
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<bool>("detailsBlock");
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("both lists") << UpdateTestServer::validAnswer() << true
                                << QStringList{"✨ 新功能", "🚀 改进"}
                                << QStringList{"Faster search", "New grid", "Smaller cache"};
    QTest::newRow("only improvements")
        << answerWith("release_notes", QJsonObject{{"title", "t"},
                                                   {"features", QJsonArray{}},
                                                   {"improvements", QJsonArray{"Less memory"}}})
        << true << QStringList{"🚀 改进"} << QStringList{"Less memory"};
    QTest::newRow("both lists empty")
        << answerWith("release_notes", QJsonObject{{"title", "t"},
                                                   {"features", QJsonArray{}},
                                                   {"improvements", QJsonArray{}}})
        << true << QStringList() << QStringList();
    QTest::newRow("no release notes") << answerWith("release_notes", QJsonValue::Undefined) << false
                                      << QStringList() << QStringList();
}

void TestUpdateNotificationWindow::detailsToggle()
{
    QFETCH(QJsonObject, answer);
    QFETCH(bool, detailsBlock);
    QFETCH(QStringList, sections);
    QFETCH(QStringList, items);

    AnsweredService answered(answer);
    UpdateNotificationWindow window(&answered.service);
    // Shown so that toggle->isVisible() and the height changes reflect a real top-level window.
    window.show();
    auto* toggle = child<QToolButton>(window, "detailsToggle");
    QVERIFY(toggle->isVisible());
    QCOMPARE(toggle->text(), QString("显示详情"));
    QVERIFY(!shown(window, "detailsBlock"));
    // The notes title sits in the collapsed header and is visible exactly when the answer carries
    // release notes.
    QCOMPARE(shown(window, "notesTitleLabel"), detailsBlock);

    toggle->click();
    QVERIFY(window.showingDetails());
    QCOMPARE(toggle->text(), QString("隐藏详情"));
    // The expanded height of 420 is reached after click() returns, so it is polled rather than
    // read once.
    QTRY_COMPARE(window.height(), 420);
    QCOMPARE(shown(window, "detailsBlock"), detailsBlock);
    QCOMPARE(visibleTexts(window, "sectionTitle"), sections);
    QCOMPARE(visibleTexts(window, "noteItem"), items);

    toggle->click();
    QCOMPARE(toggle->text(), QString("显示详情"));
    QTRY_COMPARE(window.height(), 280);
    // The block is hidden only once collapsing is over, so this is polled as well.
    QTRY_VERIFY(!shown(window, "detailsBlock"));
}

// A forced update hides skip and later and shows the warning row; update now opens the download
// page but keeps the window visible, leaving the close button as the way out.
void TestUpdateNotificationWindow::forcedUpdate()
{
    AnsweredService answered(answerWith("force_update", true));
    UpdateNotificationWindow window(&answered.service);
    window.show();
    QVERIFY(!shown(window, "skipButton"));
    QVERIFY(!shown(window, "laterButton"));
    QVERIFY(shown(window, "warningRow"));
    QCOMPARE(child<QLabel>(window, "warningLabel")->text(),
             QString("此更新包含重要安全修复，建议立即安装"));

    child<QPushButton>(window, "updateNowButton")->click();
    QCOMPARE(m_browser.urls, QList<QUrl>{QUrl("https://example.org/download")});
    QVERIFY(window.isVisible());

    child<QToolButton>(window, "closeButton")->click();
    QVERIFY(!window.isVisible());
}

// Only skip keeps the window open and stores the offered version; only update now opens a page;
// close and later just close the window.
void TestUpdateNotificationWindow::buttons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("skipped");

    QTest::newRow("close") << "closeButton" << false << false << false;
    QTest::newRow("skip") << "skipButton" << true << false << true;
    QTest::newRow("later") << "laterButton" << false << false << false;
    QTest::newRow("update now") << "updateNowButton" << false << true << false;
}

void TestUpdateNotificationWindow::buttons()
{
    QFETCH(QString, button);
    QFETCH(bool, staysOpen);
    QFETCH(bool, opened);
    QFETCH(bool, skipped);

    AnsweredService answered(UpdateTestServer::validAnswer());
    // Both flags are raised first, so the skip row can show that skipping lowers them while the
    // other buttons leave them up.
    answered.service.setShowUpdateAlert(true);
    answered.service.setShowUpdateWindow(true);
    UpdateNotificationWindow window(&answered.service);
    window.show();

    // QAbstractButton covers both the tool-button close control and the push buttons.
    auto* control = window.findChild<QAbstractButton*>(button);
    QVERIFY(control);
    control->click();

    QCOMPARE(window.isVisible(), staysOpen);
    QCOMPARE(m_browser.urls.size(), opened ? 1 : 0);
    QCOMPARE(userDefaults().value(UpdateService::skipVersionKey).toString(),
             skipped ? QString("2.0.0") : QString());
    QCOMPARE(answered.service.showUpdateAlert(), !skipped);
    QCOMPARE(answered.service.showUpdateWindow(), !skipped);
}

// A service aimed at a closed port on which no check ran has no answer: the window falls back to
// the generic title and blue download badge and hides every row that needs answer data.
void TestUpdateNotificationWindow::withoutAnswer()
{
    UpdateService service(UpdateTestServer::closedPortURL());
    UpdateNotificationWindow window(&service);
    window.show();
    QCOMPARE(child<QLabel>(window, "titleLabel")->text(), QString("发现新版本"));
    QCOMPARE(child<PriorityBadge>(window, "priorityBadge")->symbol(),
             QString("arrow.down.circle.fill"));
    QCOMPARE(child<PriorityBadge>(window, "priorityBadge")->color(), updatecolors::blue);
    for (const char* hidden : {"versionRow", "releaseDateLabel", "notesTitleLabel", "warningRow"})
        QVERIFY2(!shown(window, hidden), hidden);
    QVERIFY(shown(window, "skipButton"));
    QVERIFY(shown(window, "laterButton"));

    // Expanding still resizes the window to 420, though there is no details block to show.
    child<QToolButton>(window, "detailsToggle")->click();
    QTRY_COMPARE(window.height(), 420);
    QVERIFY(!shown(window, "detailsBlock"));

    // Skipping without an answer stores nothing and leaves the window open, while update now opens
    // nothing yet still closes it.
    child<QPushButton>(window, "skipButton")->click();
    QVERIFY(!userDefaults().contains(UpdateService::skipVersionKey));
    QVERIFY(window.isVisible());
    child<QPushButton>(window, "updateNowButton")->click();
    QVERIFY(m_browser.urls.isEmpty());
    QVERIFY(!window.isVisible());
}

// Markup in server strings must reach the screen as literal characters.
void TestUpdateNotificationWindow::serverTextIsPlain()
{
    QJsonObject answer = UpdateTestServer::validAnswer();
    answer["latest_version"] = "<b>9</b>";
    answer["release_date"] = "<img src=x>";
    answer["release_notes"] = QJsonObject{{"title", "<h1>Big</h1>"},
                                          {"features", QJsonArray{"<a href='file:///'>x</a>"}},
                                          {"improvements", QJsonArray{}}};
    AnsweredService answered(answer);
    UpdateNotificationWindow window(&answered.service);
    window.show();
    window.toggleDetails();
    // Any label whose text holds a '<' must use plain text format, so server markup is never
    // rendered as rich text; the label's object name is the failure message.
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (label->text().contains('<'))
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
    }
    QCOMPARE(child<QLabel>(window, "latestVersionLabel")->text(), QString("v<b>9</b>"));
    QCOMPARE(visibleTexts(window, "noteItem"), QStringList{"<a href='file:///'>x</a>"});
}

// Feeds far more and far longer note items than the window's limits and checks that the window
// cuts them to maxNoteItems items and maxNoteLength characters.
void TestUpdateNotificationWindow::largeNotesAreBounded()
{
    constexpr int maxItems = UpdateNotificationWindow::maxNoteItems;
    constexpr int maxLength = UpdateNotificationWindow::maxNoteLength;
    // Features hold forty times the item limit, and the long item is two hundred times the length
    // limit.
    QJsonArray many;
    for (int i = 0; i < maxItems * 40; ++i)
        many.append(QString("Item %1").arg(i));
    const QString longItem = QString(maxLength * 200, 'x');
    // Emoji are two UTF-16 units each; the cut must not split one.
    QString emoji;
    // maxLength emoji are 2 × maxLength UTF-16 units, twice the limit.
    for (int i = 0; i < maxLength; ++i)
        emoji += QString::fromUtf8("😀");
    QJsonObject answer = UpdateTestServer::validAnswer();
    answer["latest_version"] = QString(10000, '9');
    answer["release_notes"] = QJsonObject{{"title", longItem},
                                          {"features", many},
                                          {"improvements", QJsonArray{longItem, emoji, "short"}}};
    AnsweredService answered(answer);
    // The service accepts the oversized answer, so the bounding seen below is done by the window.
    QVERIFY(answered.service.hasUpdateInfo());
    UpdateNotificationWindow window(&answered.service);
    window.show();
    window.toggleDetails();

    const QStringList items = visibleTexts(window, "noteItem");
    // maxItems features plus the three improvements: the cut long item, the cut emoji line and
    // "short".
    QCOMPARE(items.size(), maxItems + 3);
    QCOMPARE(items.first(), QString("Item 0"));
    QCOMPARE(items.at(maxItems - 1), QString("Item %1").arg(maxItems - 1));
    // The features go on past what is shown: one ellipsis says so, under them.
    QCOMPARE(visibleTexts(window, "moreNoteItems"), QStringList{"…"});
    // The long item keeps maxLength − 1 characters and gains one ellipsis, so its length is
    // exactly maxLength.
    const QString cut = items.at(maxItems);
    QCOMPARE(cut.size(), maxLength);
    QCOMPARE(cut, QString(maxLength - 1, 'x') + "…");
    const QString cutEmoji = items.at(maxItems + 1);
    // The emoji cut may be shorter than maxLength because a surrogate pair is kept whole; the
    // character before the ellipsis must not be a lone high surrogate.
    QVERIFY(cutEmoji.size() <= maxLength);
    QVERIFY(cutEmoji.endsWith("…"));
    QVERIFY(!cutEmoji.chopped(1).back().isHighSurrogate());
    QCOMPARE(items.last(), QString("short"));
    // The notes title and the 10000-digit version are held to the same length limit.
    for (const char* name : {"notesTitleLabel", "latestVersionLabel"})
        QVERIFY2(child<QLabel>(window, name)->text().size() <= maxLength, name);
}

// The window stays the same object while the service receives a new forced, critical answer; its
// labels and buttons follow the new data without being rebuilt.
void TestUpdateNotificationWindow::redrawsOnNewAnswer()
{
    AnsweredService answered(UpdateTestServer::validAnswer());
    UpdateNotificationWindow window(&answered.service);
    window.show();
    QVERIFY(shown(window, "skipButton"));

    QJsonObject next = answerWith("latest_version", "3.0.0");
    next["force_update"] = true;
    next["update_priority"] = "critical";
    answered.answerAgain(next);
    QCOMPARE(child<QLabel>(window, "latestVersionLabel")->text(), QString("v3.0.0"));
    QCOMPARE(child<QLabel>(window, "titleLabel")->text(), QString("重要更新"));
    QVERIFY(!shown(window, "skipButton"));
    QVERIFY(shown(window, "warningRow"));
}

// openSingle hands back the open window while one exists, keeping its expanded state; after close
// the window is destroyed later rather than at once, so the QPointer is polled until it clears,
// and the next call builds a fresh collapsed window at height 280.
void TestUpdateNotificationWindow::singleWindow()
{
    AnsweredService answered(UpdateTestServer::validAnswer());
    QPointer<UpdateNotificationWindow> first =
        UpdateNotificationWindow::openSingle(&answered.service);
    first->toggleDetails();
    QCOMPARE(UpdateNotificationWindow::openSingle(&answered.service), first.data());
    QVERIFY(first->isVisible());

    first->close();
    QTRY_VERIFY(!first);
    UpdateNotificationWindow* second = UpdateNotificationWindow::openSingle(&answered.service);
    QVERIFY(!second->showingDetails());
    QCOMPARE(second->height(), 280);
    second->close();
}

// The test class carries Q_OBJECT and is defined in this .cpp, so its generated moc code is
// included right after.
QTEST_MAIN(TestUpdateNotificationWindow)
#include "tst_updatenotificationwindow.moc"
