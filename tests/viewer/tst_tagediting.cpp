// The tag capsules of the inspector: the centred entry field, renaming and removing a tag
// in its bubble, and adding one with completions and recommendations.

#include "EngineThumbnails.h"
#include "common/SearchFixtures.h"
#include "engine/ChineseClipService.h"
#include "engine/EngineAsync.h"
#include "engine/predefined/PredefinedTags.h"
#include "library/TagsAndRatings.h"
#include "store/EmbeddingStore.h"
#include "viewer/AddTagBubble.h"
#include "viewer/CenteredTextField.h"
#include "viewer/TagBubble.h"
#include "viewer/ViewerStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <random>

namespace {

// Each way an edit can end; the data rows pick one, and end() performs it on the field under test.
enum class Ending { Return, Escape, FocusLoss };

// Sends a synthetic FocusOut straight to the field instead of moving focus to another widget, so
// the ending does not depend on window activation or on which widget would take the focus.
void loseFocus(QWidget* field)
{
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(field, &out);
}

// Return and Escape go through QTest key clicks, so they reach the field's key handling the way a
// user's keys would; FocusLoss only delivers the event, without changing which widget really holds
// the focus.
void end(QWidget* field, Ending ending)
{
    switch (ending) {
    case Ending::Return:
        QTest::keyClick(field, Qt::Key_Return);
        break;
    case Ending::Escape:
        QTest::keyClick(field, Qt::Key_Escape);
        break;
    case Ending::FocusLoss:
        loseFocus(field);
        break;
    }
}

// Records key presses that reach it.
class KeySink : public QWidget {
public:
    // Stays 0 unless a key event climbs from a child to this widget; fieldEvents uses it to check
    // that the field keeps Return and Escape.
    int presses = 0;

protected:
    // Qt hands a key event the child did not accept on to its parent, so any press counted here is
    // one the field let through.
    void keyPressEvent(QKeyEvent*) override { ++presses; }
};

// Button texts in their list order, so they can be compared directly with an expected QStringList.
QStringList tagsOf(const QList<QAbstractButton*>& buttons)
{
    QStringList tags;
    for (const QAbstractButton* button : buttons)
        tags.append(button->text());
    return tags;
}

// Recommendations the test answers when it wants to.
struct PendingAnswers {
    // One promise per request, in the order the bubble asked; the index passed to answer() is that
    // order. The shared_ptr keeps the promise alive after the lambda returns its future. urls runs
    // parallel to it.
    QList<std::shared_ptr<QPromise<QList<TagRecommendation>>>> promises;
    QList<QUrl> urls;

    // The lambda captures this, so the PendingAnswers must outlive the bubble that holds the
    // function; the tests declare it before the bubble, so it is destroyed after it.
    AddTagBubble::RecommendFunction function()
    {
        return [this](const QUrl& url, const QStringList&, const QStringList&, int) {
            auto promise = std::make_shared<QPromise<QList<TagRecommendation>>>();
            // Started but unfinished, the future reports a running request, so the bubble shows
            // its loading state until answer() is called.
            promise->start();
            promises.append(promise);
            urls.append(url);
            return promise->future();
        };
    }
    // Every tag gets the same score of 0.5. The index must be one already handed out: answer(1,
    // ...) needs two requests to have been made.
    void answer(int index, const QStringList& tags)
    {
        QList<TagRecommendation> list;
        for (const QString& tag : tags)
            list.append({tag, 0.5f});
        promises[index]->addResult(list);
        promises[index]->finish();
    }
};

} // namespace

// Registers Ending so it can serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Ending)

class tst_TagEditing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void fieldEvents_data();
    void fieldEvents();
    void fieldTakesFocusWhenShown();

    void rename_data();
    void rename();
    void renameDroppedForAnotherFile();
    void selectedLook_data();
    void selectedLook();
    void clickAndRemove();

    void addTag_data();
    void addTag();
    void anotherFileClosesTheField();
    void fieldWidthFollowsText();
    void capsulesShareOneHeight_data();
    void capsulesShareOneHeight();
    void completions_data();
    void completions();
    void clickOnCompletionAddsIt();
    void clickInAScrollingInspectorAddsTheListedTag_data();
    void clickInAScrollingInspectorAddsTheListedTag();
    void recommendationsListedAndAdded();
    void staleRecommendationsDropped_data();
    void staleRecommendationsDropped();
    void noImageNoRequest();
    void recommendationsFromTheEngine();
    void keysPickAListedTag_data();
    void keysPickAListedTag();
    void plusTakesTheKeyboard_data();
    void plusTakesTheKeyboard();
    void listHeadersAreEmojiAndName_data();
    void listHeadersAreEmojiAndName();

private:
    // Without answers, the bubble gets a function that returns an empty, already finished result,
    // so no request stays pending.
    std::unique_ptr<AddTagBubble> openBubble(PendingAnswers* answers = nullptr);

    // Holds the data and cache locations, the store's database and the test picture for the whole
    // test case.
    QTemporaryDir m_home;
    std::unique_ptr<EmbeddingStore> m_store;
    // The bubble's way to the store, as the library manager hands it out.
    TagsAndRatings tags() const
    {
        // A new TagsAndRatings on each call, reaching the store through a raw pointer; it stays
        // usable only while m_store lives, that is, until cleanupTestCase.
        return TagsAndRatings([store = m_store.get()]() -> EmbeddingStore& { return *store; });
    }
    std::unique_ptr<SearchEngineSandbox> m_sandbox;
    // A real PNG on disk, so the engine test can load it and take its features.
    QUrl m_photo;
};

void tst_TagEditing::initTestCase()
{
    // Every later path is built inside m_home, so a failure to create it must stop the test case
    // here.
    QVERIFY(m_home.isValid());
    useDataAndCacheIn(m_home);
    m_sandbox = std::make_unique<SearchEngineSandbox>(); // English tables
    m_store = std::make_unique<EmbeddingStore>(m_home.filePath(QStringLiteral("db")));
    // Seeds the completions: "sunr" matches only "Sunrise", and "SUN" has the case-equal entry
    // "sun" that the bubble drops.
    for (const char* tag : {"Sunset", "sun", "Sunrise", "sunflower field", "Beach"})
        m_store->addTag(QStringLiteral("/photos/a.jpg"), QString::fromUtf8(tag));
    const QString path = m_home.filePath(QStringLiteral("beach.png"));
    // A single colour picture; only its URL matters to the bubbles, while
    // recommendationsFromTheEngine reads its pixels.
    QVERIFY(writePicture(path, QColor(30, 120, 200)));
    m_photo = QUrl::fromLocalFile(path);
}

void tst_TagEditing::cleanupTestCase()
{
    // Torn down in the reverse order of their creation.
    m_store.reset();
    m_sandbox.reset();
}

// ---- Centred text field ------------------------------------------------------------------

void tst_TagEditing::fieldEvents_data()
{
    // commits and cancels count the field's signals. Return commits even empty or blank text,
    // while a loss of focus commits only text that is not blank, and Escape only cancels.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("commits");
    QTest::addColumn<int>("cancels");
    QTest::newRow("Return with text") << "tag" << Ending::Return << 1 << 0;
    QTest::newRow("Return on empty text") << "" << Ending::Return << 1 << 0;
    QTest::newRow("Return on blank text") << "   " << Ending::Return << 1 << 0;
    QTest::newRow("Escape") << "tag" << Ending::Escape << 0 << 1;
    QTest::newRow("focus lost with text") << " tag " << Ending::FocusLoss << 1 << 0;
    QTest::newRow("focus lost, blank") << "   " << Ending::FocusLoss << 0 << 0;
}

void tst_TagEditing::fieldEvents()
{
    QFETCH(QString, text);
    QFETCH(Ending, ending);
    KeySink parent;
    // Parented to the KeySink, so any key the field lets through lands in parent.presses.
    auto* field = new CenteredTextField(&parent);
    field->setText(text);
    QSignalSpy commits(field, &CenteredTextField::committed);
    QSignalSpy cancels(field, &CenteredTextField::cancelled);
    end(field, ending);
    QTEST(int(commits.count()), "commits");
    QTEST(int(cancels.count()), "cancels");
    // Neither Return nor Escape travels on to the host.
    QCOMPARE(parent.presses, 0);
    // Only the horizontal bits are compared, so a vertical alignment flag cannot fail the check.
    QCOMPARE(field->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

void tst_TagEditing::fieldTakesFocusWhenShown()
{
    // The field starts hidden and the line edit takes the focus first, so the final check shows
    // that showing the field is what pulls the focus to it.
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* field = new CenteredTextField(&window);
    field->hide();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    field->show();
    QTRY_VERIFY(field->hasFocus());
}

// ---- Tag bubble --------------------------------------------------------------------------

void tst_TagEditing::rename_data()
{
    // renames lists the names emitted in order. A trimmed name, the same name and the same name in
    // other case are each emitted once. An empty Return or an Escape emits nothing, and a blank
    // loss of focus leaves the bubble editing.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QStringList>("renames");
    QTest::addColumn<bool>("stillEditing");
    QTest::newRow("Return") << "Seaside" << Ending::Return << QStringList{"Seaside"} << false;
    QTest::newRow("Return, trimmed")
        << "  Seaside  " << Ending::Return << QStringList{"Seaside"} << false;
    QTest::newRow("Return, same name")
        << "Beach" << Ending::Return << QStringList{"Beach"} << false;
    QTest::newRow("Return, other case")
        << "BEACH" << Ending::Return << QStringList{"BEACH"} << false;
    QTest::newRow("Return, empty") << "" << Ending::Return << QStringList{} << false;
    QTest::newRow("Escape") << "Seaside" << Ending::Escape << QStringList{} << false;
    QTest::newRow("focus lost with text")
        << "Seaside" << Ending::FocusLoss << QStringList{"Seaside"} << false;
    QTest::newRow("focus lost, blank") << "  " << Ending::FocusLoss << QStringList{} << true;
}

void tst_TagEditing::rename()
{
    QFETCH(QString, typed);
    QFETCH(Ending, ending);
    QFETCH(bool, stillEditing);
    TagBubble bubble(QStringLiteral("Beach"));
    bubble.setImageURL(m_photo);
    bubble.show();
    QSignalSpy renames(&bubble, &TagBubble::renameRequested);

    // The edit field opens holding the current name, and the remove button is hidden while it is
    // shown.
    bubble.beginRename();
    QVERIFY(bubble.isEditing());
    QCOMPARE(bubble.editField()->text(), QStringLiteral("Beach"));
    QVERIFY(bubble.editField()->isVisible());
    QVERIFY(!bubble.removeButton()->isVisible());

    // Clearing the prefilled "Beach" first makes the typed text the whole new name.
    bubble.editField()->selectAll();
    bubble.editField()->del();
    QTest::keyClicks(bubble.editField(), typed);
    end(bubble.editField(), ending);

    QStringList got;
    // Each spy entry is one signal's argument list; the first argument is the requested name.
    for (const QList<QVariant>& call : renames)
        got.append(call.at(0).toString());
    QTEST(got, "renames");
    QCOMPARE(bubble.isEditing(), stillEditing);
    if (!stillEditing) {
        QVERIFY(bubble.textLabel()->isVisible());
        // The label still reads "Beach" after a commit: the bubble only asks for the rename and
        // leaves its own text to its owner.
        QCOMPARE(bubble.textLabel()->text(), QStringLiteral("Beach"));
        // The hidden field's late loss of focus renames nothing twice.
        loseFocus(bubble.editField());
        QCOMPARE(renames.count(), got.size());
    }
    // Escape puts the draft back to the original name.
    if (ending == Ending::Escape)
        QCOMPARE(bubble.draft(), QStringLiteral("Beach"));
}

void tst_TagEditing::renameDroppedForAnotherFile()
{
    TagBubble bubble(QStringLiteral("Beach"));
    bubble.setImageURL(m_photo);
    bubble.show();
    QSignalSpy renames(&bubble, &TagBubble::renameRequested);
    bubble.beginRename();
    QTest::keyClicks(bubble.editField(), QStringLiteral("x"));
    // A new file while editing drops the typed "x": editing ends, the draft returns to "Beach" and
    // no rename is asked for.
    bubble.setImageURL(QUrl::fromLocalFile(QStringLiteral("/photos/other.jpg")));
    QVERIFY(!bubble.isEditing());
    QCOMPARE(bubble.draft(), QStringLiteral("Beach"));
    QCOMPARE(renames.count(), 0);
}

void tst_TagEditing::selectedLook_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<qreal>("opacity");
    // The factor applied to the accent's alpha: 0.2 for the selected tag and 0.12 otherwise.
    QTest::newRow("the tag filter") << true << 0.2;
    QTest::newRow("another tag") << false << 0.12;
}

void tst_TagEditing::selectedLook()
{
    QFETCH(bool, selected);
    QFETCH(qreal, opacity);
    TagBubble bubble(QStringLiteral("Beach"));
    bubble.setSelected(selected);
    const QColor accent = ViewerStyle::accent(bubble.palette());
    // The fill keeps the accent's RGB, and only its alpha is scaled; for an accent of alpha 1.0,
    // the selected fill has alpha 0.2, with 0.01 allowed for rounding.
    QCOMPARE(bubble.fillColor().rgb(), accent.rgb());
    QVERIFY(qAbs(bubble.fillColor().alphaF() - accent.alphaF() * opacity) < 0.01);
    const QColor text = bubble.textLabel()->palette().color(QPalette::WindowText);
    // The text takes the accent colour only when selected, and otherwise the bubble's usual
    // WindowText.
    QCOMPARE(text, selected ? accent : bubble.palette().color(QPalette::WindowText));
}

void tst_TagEditing::clickAndRemove()
{
    // Markup in the name checks that the label shows it as plain text instead of rendering it as
    // rich text.
    TagBubble bubble(QStringLiteral("<b>Beach</b>"));
    bubble.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bubble));
    QCOMPARE(bubble.textLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(bubble.removeButton()->toolTip(), QStringLiteral("Remove tag"));
    QSignalSpy clicks(&bubble, &TagBubble::clicked);
    QSignalSpy deletes(&bubble, &TagBubble::deleteRequested);
    // The capsule's margin counts as the bubble.
    QTest::mouseClick(&bubble, Qt::LeftButton, {}, QPoint(3, bubble.height() / 2));
    QCOMPARE(clicks.count(), 1);
    // The remove button asks for deletion without also counting as a click on the bubble, so
    // clicks stays at 1.
    QTest::mouseClick(bubble.removeButton(), Qt::LeftButton);
    QCOMPARE(deletes.count(), 1);
    QCOMPARE(clicks.count(), 1);
}

// ---- Add-tag bubble ----------------------------------------------------------------------

std::unique_ptr<AddTagBubble> tst_TagEditing::openBubble(PendingAnswers* answers)
{
    // The URL is set before beginAdding because recommendations are requested only for a bubble
    // that has an image (see noImageNoRequest). The bubble is returned already open.
    auto bubble = std::make_unique<AddTagBubble>(tags(), nullptr);
    if (answers)
        bubble->setRecommendFunctionForTesting(answers->function());
    else
        bubble->setRecommendFunctionForTesting(
            [](const QUrl&, const QStringList&, const QStringList&, int) {
                return EngineAsync::ready(QList<TagRecommendation>{});
            });
    bubble->setImageURL(m_photo);
    bubble->show();
    bubble->beginAdding();
    return bubble;
}

void tst_TagEditing::addTag_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<bool>("stillOpen");
    // A blank Return closes the bubble without adding, although the field itself commits blank
    // text; a blank loss of focus keeps the bubble open.
    QTest::newRow("Return") << "sunset" << Ending::Return << QStringList{"sunset"} << false;
    QTest::newRow("Return, trimmed")
        << "  sunset  " << Ending::Return << QStringList{"sunset"} << false;
    QTest::newRow("Return, blank") << "   " << Ending::Return << QStringList{} << false;
    QTest::newRow("Escape") << "sunset" << Ending::Escape << QStringList{} << false;
    QTest::newRow("focus lost with text")
        << "sunset" << Ending::FocusLoss << QStringList{"sunset"} << false;
    QTest::newRow("focus lost, blank") << "  " << Ending::FocusLoss << QStringList{} << true;
}

void tst_TagEditing::addTag()
{
    QFETCH(QString, typed);
    QFETCH(Ending, ending);
    QFETCH(bool, stillOpen);
    auto bubble = openBubble();
    QSignalSpy adds(bubble.get(), &AddTagBubble::addRequested);
    QVERIFY(bubble->isAdding());
    QVERIFY(bubble->openBubble()->isVisible());
    QVERIFY(!bubble->plusButton()->isVisible());

    QTest::keyClicks(bubble->field(), typed);
    // newTag is the raw typed text, spaces included; trimming happens only when the tag is added.
    QCOMPARE(bubble->newTag(), typed);
    end(bubble->field(), ending);

    QStringList got;
    for (const QList<QVariant>& call : adds)
        got.append(call.at(0).toString());
    QTEST(got, "added");
    QCOMPARE(bubble->isAdding(), stillOpen);
    if (!stillOpen) {
        QVERIFY(bubble->plusButton()->isVisible());
        // Closing clears the typed text and hides all three lists.
        QVERIFY(bubble->newTag().isEmpty());
        // A closed bubble lists nothing.
        QVERIFY(!bubble->completionBlock()->isVisible());
        QVERIFY(!bubble->recommendationBlock()->isVisible());
        QVERIFY(!bubble->progressRow()->isVisible());
    }
    if (ending == Ending::Escape)
        QVERIFY(bubble->filteredSuggestions().isEmpty());
}

void tst_TagEditing::anotherFileClosesTheField()
{
    auto bubble = openBubble();
    QSignalSpy adds(bubble.get(), &AddTagBubble::addRequested);
    QTest::keyClicks(bubble->field(), QStringLiteral("sunset"));
    // Another file closes the field and drops "sunset" without adding it.
    bubble->setImageURL(QUrl::fromLocalFile(QStringLiteral("/photos/other.jpg")));
    QVERIFY(!bubble->isAdding());
    QCOMPARE(adds.count(), 0);
    QVERIFY(bubble->newTag().isEmpty());
    // While closed, another file changes nothing.
    bubble->setImageURL(m_photo);
    QVERIFY(!bubble->isAdding());
}

void tst_TagEditing::fieldWidthFollowsText()
{
    auto bubble = openBubble();
    // The open bubble is always 20 px wider than its field: minWidth + 20 when empty, and maxWidth
    // + 20 once 80 extra 'w's push the field past its limit and it is clamped.
    QCOMPARE(bubble->editingWidth(), AddTagBubble::minWidth);
    QCOMPARE(bubble->openBubble()->width(), AddTagBubble::minWidth + 20);
    QCOMPARE(bubble->openBubble()->height(), AddTagBubble::bubbleHeight);
    QTest::keyClicks(bubble->field(), QStringLiteral("a somewhat longer tag"));
    const int grown = bubble->editingWidth();
    QVERIFY(grown > AddTagBubble::minWidth && grown < AddTagBubble::maxWidth);
    QTest::keyClicks(bubble->field(), QString(80, QLatin1Char('w')));
    QCOMPARE(bubble->editingWidth(), AddTagBubble::maxWidth);
    QCOMPARE(bubble->openBubble()->width(), AddTagBubble::maxWidth + 20);
}

void tst_TagEditing::capsulesShareOneHeight_data()
{
    QTest::addColumn<QString>("tag");
    QTest::newRow("latin") << QStringLiteral("Beach");
    // Chinese text can have taller font metrics than Latin text, which is why each script is
    // tried.
    QTest::newRow("chinese") << QStringLiteral("海滩派对");
    QTest::newRow("mixed") << QStringLiteral("Party 派对");
}

void tst_TagEditing::capsulesShareOneHeight()
{
    QFETCH(QString, tag);
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* bubble = new TagBubble(tag);
    auto* add = new AddTagBubble(tags(), nullptr);
    // AlignTop keeps the layout from stretching either widget, so each shows its own height.
    layout->addWidget(bubble, 0, Qt::AlignTop);
    layout->addWidget(add, 0, Qt::AlignTop);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));

    // The chip, the plus beside it and the open field stand equally tall, whatever script.
    QCOMPARE(bubble->height(), add->plusButton()->height());
    QCOMPARE(bubble->height(), AddTagBubble::bubbleHeight);
    // The text is not cut to fit.
    QVERIFY(bubble->textLabel()->height() >= bubble->textLabel()->sizeHint().height());
    // An editing bubble still asks for the same height as the others.
    bubble->beginRename();
    QCOMPARE(bubble->sizeHint().height(), AddTagBubble::bubbleHeight);
}

void tst_TagEditing::completions_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<bool>("shown");
    // "SUN" must list "sunflower field" but neither "sun" nor "Sun"; spaces alone trim to nothing
    // and list the first five predefined tags; "qqqq" matches nothing and the block stays hidden.
    QTest::newRow("case-equal entry removed")
        << "SUN" << QStringList{"sunflower field"} << QStringList{"sun", "Sun"} << true;
    QTest::newRow("a longer prefix")
        << "sunf" << QStringList{"sunflower field"} << QStringList{} << true;
    QTest::newRow("spaces only: the first five predefined tags")
        << "   " << QStringList{"Portrait", "Face", "Person", "People", "Child"} << QStringList{}
        << true;
    QTest::newRow("nothing matches") << "qqqq" << QStringList{} << QStringList{} << false;
}

void tst_TagEditing::completions()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(bool, shown);
    auto bubble = openBubble();
    // The empty field already holds the first predefined tags, unlisted.
    QCOMPARE(bubble->filteredSuggestions(), englishPredefinedTags().mid(0, 5));
    QVERIFY(!bubble->completionBlock()->isVisible());

    QTest::keyClicks(bubble->field(), typed);
    const QString trimmed = typed.trimmed();
    // Built the same way the bubble builds its list: the first five predefined tags for blank
    // input, otherwise the store's first five completions of the trimmed text.
    QStringList expected =
        trimmed.isEmpty() ? englishPredefinedTags().mid(0, 5) : tags().completions(trimmed, 5);
    // Removed after the limit: the list may hold fewer than five.
    expected.removeIf(
        [&](const QString& t) { return t.compare(trimmed, Qt::CaseInsensitive) == 0; });
    // Read off the GUI thread: the list follows once the store answered.
    QTRY_COMPARE(bubble->filteredSuggestions(), expected);
    // Checking present and absent against expected ties the row data to the seeded tags and the
    // English tables.
    for (const QString& tag : present)
        QVERIFY2(expected.contains(tag), qPrintable(tag));
    for (const QString& tag : absent)
        QVERIFY2(!expected.contains(tag), qPrintable(tag));
    QCOMPARE(bubble->completionBlock()->isVisible(), shown);
    // The buttons show exactly the expected tags, in the same order.
    QCOMPARE(tagsOf(bubble->completionButtons()), expected);
    // Typing hides the recommendations and the progress row.
    QVERIFY(!bubble->recommendationBlock()->isVisible());
    QVERIFY(!bubble->progressRow()->isVisible());
}

void tst_TagEditing::clickOnCompletionAddsIt()
{
    auto bubble = openBubble();
    QSignalSpy adds(bubble.get(), &AddTagBubble::addRequested);
    QTest::keyClicks(bubble->field(), QStringLiteral("sunr"));
    // The QTRY waits for the completions to arrive from the store; "sunr" lists "Sunrise" alone.
    QTRY_COMPARE(tagsOf(bubble->completionButtons()), QStringList{"Sunrise"});
    QTest::mouseClick(bubble->completionButtons().first(), Qt::LeftButton);
    QCOMPARE(adds.count(), 1);
    QCOMPARE(adds.first().first().toString(), QStringLiteral("Sunrise"));
    // Choosing a completion adds it and closes the field in one click.
    QVERIFY(!bubble->isAdding());
}

void tst_TagEditing::clickInAScrollingInspectorAddsTheListedTag_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("listed");
    // Typed text lists the completions; an empty field lists the recommendations, here just
    // "Ocean".
    QTest::newRow("completion") << "sunr"
                                << "Sunrise";
    QTest::newRow("recommendation") << ""
                                    << "Ocean";
}

void tst_TagEditing::clickInAScrollingInspectorAddsTheListedTag()
{
    // In the inspector the bubble lies in a scroll area, which takes the focus on a click
    // unless the click lands on something that keeps it.
    QFETCH(QString, typed);
    QFETCH(QString, listed);
    QWidget window;
    auto* scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* bubble = new AddTagBubble(tags(), nullptr, content);
    bubble->setRecommendFunctionForTesting(
        [](const QUrl&, const QStringList&, const QStringList&, int) {
            return EngineAsync::ready(QList<TagRecommendation>{{QStringLiteral("Ocean"), 0.5f}});
        });
    bubble->setImageURL(m_photo);
    layout->addWidget(bubble);
    layout->addStretch();
    scroll->setWidget(content);
    window.resize(300, 400);
    scroll->resize(window.size());
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy adds(bubble, &AddTagBubble::addRequested);

    bubble->beginAdding();
    QTRY_VERIFY(bubble->field()->hasFocus());
    QTest::keyClicks(bubble->field(), typed);
    if (typed.isEmpty())
        QTRY_VERIFY(bubble->recommendationBlock()->isVisible());
    else
        QTRY_VERIFY(bubble->completionBlock()->isVisible());
    // The last button whose text matches is chosen; QVERIFY2 fails with the tag's name when it is
    // not listed.
    QAbstractButton* button = nullptr;
    for (QAbstractButton* candidate :
         typed.isEmpty() ? bubble->recommendationButtons() : bubble->completionButtons())
        if (candidate->text() == listed)
            button = candidate;
    QVERIFY2(button, qPrintable(listed));
    // The click would miss a button that is not yet visible.
    QTRY_VERIFY(button->isVisible());

    // Had the scroll area taken the focus, the completion row would already have committed "sunr"
    // through the loss of focus, so one add of the listed tag shows that the click reached the
    // button first.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(adds.count(), 1);
    QCOMPARE(adds.first().first().toString(), listed);
    QVERIFY(!bubble->isAdding());
}

void tst_TagEditing::recommendationsListedAndAdded()
{
    PendingAnswers answers;
    auto bubble = openBubble(&answers);
    // beginAdding makes one request, for the open photo.
    QTRY_COMPARE(answers.promises.size(), 1);
    QCOMPARE(answers.urls.first(), m_photo);
    // While the request is pending, the progress row is shown in place of the recommendation
    // block.
    QVERIFY(bubble->isLoadingSmartRecommendations());
    QVERIFY(bubble->progressRow()->isVisible());
    QVERIFY(!bubble->recommendationBlock()->isVisible());

    answers.answer(0, {"Ocean", "Sky"});
    QTRY_VERIFY(!bubble->isLoadingSmartRecommendations());
    QVERIFY(!bubble->progressRow()->isVisible());
    QVERIFY(bubble->recommendationBlock()->isVisible());
    QCOMPARE(tagsOf(bubble->recommendationButtons()), (QStringList{"Ocean", "Sky"}));

    // Typing hides them; emptying the field shows them again without a new request.
    QTest::keyClick(bubble->field(), Qt::Key_O);
    QVERIFY(!bubble->recommendationBlock()->isVisible());
    QTest::keyClick(bubble->field(), Qt::Key_Backspace);
    QVERIFY(bubble->recommendationBlock()->isVisible());
    QCOMPARE(answers.promises.size(), 1);

    QSignalSpy adds(bubble.get(), &AddTagBubble::addRequested);
    // Index 1 is "Sky", the second answered tag.
    QTest::mouseClick(bubble->recommendationButtons().at(1), Qt::LeftButton);
    QCOMPARE(adds.count(), 1);
    QCOMPARE(adds.first().first().toString(), QStringLiteral("Sky"));
    QVERIFY(!bubble->isAdding());
    // Adding a recommendation clears the cached list as well.
    QVERIFY(bubble->smartRecommendations().isEmpty());
}

void tst_TagEditing::staleRecommendationsDropped_data()
{
    // Each row interrupts the first request before it is answered: by Escape, by another file, or
    // by Escape followed by opening again.
    QTest::addColumn<QString>("interruption");
    QTest::newRow("field closed") << "close";
    QTest::newRow("another file") << "file";
    QTest::newRow("closed and opened again") << "reopen";
}

void tst_TagEditing::staleRecommendationsDropped()
{
    QFETCH(QString, interruption);
    PendingAnswers answers;
    auto bubble = openBubble(&answers);
    QTRY_COMPARE(answers.promises.size(), 1);
    if (interruption == QLatin1String("close")) {
        QTest::keyClick(bubble->field(), Qt::Key_Escape);
    } else if (interruption == QLatin1String("file")) {
        bubble->setImageURL(QUrl::fromLocalFile(m_home.filePath(QStringLiteral("other.png"))));
    } else {
        QTest::keyClick(bubble->field(), Qt::Key_Escape);
        bubble->beginAdding();
        // Opening again makes a second request, and only that one may fill the list.
        QTRY_COMPARE(answers.promises.size(), 2);
    }
    // Answering the stale request after the interruption; the short wait gives a queued
    // continuation time to run before the checks.
    answers.answer(0, {"Stale"});
    QTest::qWait(50);
    QVERIFY(bubble->smartRecommendations().isEmpty());
    QVERIFY(!bubble->recommendationBlock()->isVisible());
    if (interruption == QLatin1String("reopen")) {
        // The newer request still decides.
        QVERIFY(bubble->isLoadingSmartRecommendations());
        answers.answer(1, {"Fresh"});
        QTRY_COMPARE(tagsOf(bubble->recommendationButtons()), QStringList{"Fresh"});
    } else {
        // The first two interruptions leave the bubble closed, with nothing listed.
        QVERIFY(!bubble->isAdding());
        QVERIFY(bubble->recommendationButtons().isEmpty());
    }
}

void tst_TagEditing::noImageNoRequest()
{
    PendingAnswers answers;
    AddTagBubble bubble(tags(), nullptr);
    bubble.setRecommendFunctionForTesting(answers.function());
    bubble.show();
    // No image URL was set, so opening must start no request and show no progress row, even after
    // the short wait.
    bubble.beginAdding();
    QTest::qWait(50);
    QVERIFY(answers.promises.isEmpty());
    QVERIFY(!bubble.isLoadingSmartRecommendations());
    QVERIFY(!bubble.progressRow()->isVisible());
}

void tst_TagEditing::recommendationsFromTheEngine()
{
    // Vectors for every predefined name are stored first, so the engine encodes nothing.
    std::mt19937 rng(7);
    // A fixed seed gives the same random unit vectors on each run.
    QList<std::pair<QString, std::vector<float>>> rows;
    for (const QString& tag : englishPredefinedTags())
        rows.append({tag, randomUnitVector(rng)});
    EmbeddingStore::shared().storeTagVectors(rows);

    ChineseClipService engine(EmbeddingStore::shared());
    engine.setThumbnailSource(cacheThumbnailSource());
    // Loading the models may take long, so the wait allows up to 120 s.
    QVERIFY(awaitDone(engine.ensureModelsLoaded(), 120000) && engine.modelsLoaded());
    const auto image = awaitResult(engine.loadImageForFeatures(m_photo));
    QVERIFY(image && *image);
    const auto vector = awaitResult(engine.extractImageFeatures(**image));
    QVERIFY(vector && *vector);
    // "Dog" (on the photo already) and the library's "dog" match the photo exactly.
    EmbeddingStore::shared().storeTagVectors({{"Dog", **vector}, {"dog", **vector}});
    EmbeddingStore::shared().addTag(QStringLiteral("/photos/b.jpg"), QStringLiteral("dog"));

    AddTagBubble bubble(
        TagsAndRatings([]() -> EmbeddingStore& { return EmbeddingStore::shared(); }), &engine);
    bubble.setImageURL(m_photo);
    // "Dog" is marked as already on the photo, so it is left out, and the library's "dog" heads
    // the five that are listed.
    bubble.setExistingTags({QStringLiteral("Dog")});
    bubble.show();
    bubble.beginAdding();
    QTRY_VERIFY_WITH_TIMEOUT(!bubble.isLoadingSmartRecommendations(), 60000);
    const QStringList listed = tagsOf(bubble.recommendationButtons());
    QCOMPARE(listed.size(), 5);
    QCOMPARE(listed.first(), QStringLiteral("dog"));
    QVERIFY(!listed.contains(QStringLiteral("Dog")));
}

// ---- Keyboard ----------------------------------------------------------------------------

void tst_TagEditing::keysPickAListedTag_data()
{
    // With an empty field the recommendations "Ocean" and "Sky" are listed instead of the
    // completions.
    QTest::addColumn<QString>("typed"); // empty: the recommendations are listed
    QTest::addColumn<int>("downs");
    QTest::addColumn<int>("ups");
    QTest::addColumn<int>("picked"); // position in the listed tags, -1 for the typed text
    QTest::newRow("Return alone adds the typed text") << "sun" << 0 << 0 << -1;
    QTest::newRow("Down: the first completion") << "sun" << 1 << 0 << 0;
    QTest::newRow("Down twice: the second") << "sun" << 2 << 0 << 1;
    QTest::newRow("Down twice, Up: the first") << "sun" << 2 << 1 << 0;
    QTest::newRow("Up from the first: the typed text again") << "sun" << 1 << 1 << -1;
    // 99 stands for the last listed tag: it is clamped to the list's last index below.
    QTest::newRow("Down past the end stays on the last") << "sun" << 9 << 0 << 99;
    // Two Downs in the recommendations land on index 1, "Sky".
    QTest::newRow("a recommendation") << "" << 2 << 0 << 1;
}

void tst_TagEditing::keysPickAListedTag()
{
    QFETCH(QString, typed);
    QFETCH(int, downs);
    QFETCH(int, ups);
    QFETCH(int, picked);
    auto bubble = std::make_unique<AddTagBubble>(tags(), nullptr);
    bubble->setRecommendFunctionForTesting(
        [](const QUrl&, const QStringList&, const QStringList&, int) {
            return EngineAsync::ready(QList<TagRecommendation>{{QStringLiteral("Ocean"), 0.5f},
                                                               {QStringLiteral("Sky"), 0.4f}});
        });
    bubble->setImageURL(m_photo);
    bubble->show();
    bubble->beginAdding();
    QSignalSpy adds(bubble.get(), &AddTagBubble::addRequested);
    QTest::keyClicks(bubble->field(), typed);
    if (typed.isEmpty())
        QTRY_VERIFY(bubble->recommendationBlock()->isVisible());
    else
        QTRY_VERIFY(bubble->completionBlock()->isVisible());
    // The buttons the keys move over are those of whichever block is shown.
    const QList<QAbstractButton*> listed = bubble->shownListButtons();
    QCOMPARE(listed,
             typed.isEmpty() ? bubble->recommendationButtons() : bubble->completionButtons());
    QVERIFY(listed.size() >= 2);
    const QStringList listedTags = tagsOf(listed);
    // Clamps the expected index, e.g. 99 becomes size - 1, while -1 (the typed text) is left as it
    // is.
    picked = std::min<int>(picked, int(listed.size()) - 1);

    for (int i = 0; i < downs; ++i)
        QTest::keyClick(bubble->field(), Qt::Key_Down);
    for (int i = 0; i < ups; ++i)
        QTest::keyClick(bubble->field(), Qt::Key_Up);
    // Up from the first entry returns to -1, so "Down, Up" picks the typed "sun" again.
    QCOMPARE(bubble->highlightedIndex(), picked);
    // The keys stayed in the field, which still holds what was typed.
    QCOMPARE(bubble->field()->text(), typed);
    // Only the picked button carries the highlighted property; with -1 none does.
    for (int i = 0; i < listed.size(); ++i)
        QCOMPARE(listed.at(i)->property("highlighted").toBool(), i == picked);

    QTest::keyClick(bubble->field(), Qt::Key_Return);
    // Return with nothing picked and an empty field adds nothing; in every other row it adds
    // exactly one tag, either the typed text or the picked one.
    QCOMPARE(adds.count(), picked < 0 && typed.isEmpty() ? 0 : 1);
    if (adds.count() == 1)
        QCOMPARE(adds.first().first().toString(), picked < 0 ? typed : listedTags.at(picked));
    // The field closes after Return in every row, whether anything was added or not.
    QVERIFY(!bubble->isAdding());
}

void tst_TagEditing::plusTakesTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    // Space and Return on the focused plus must both open the field.
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
}

void tst_TagEditing::plusTakesTheKeyboard()
{
    QFETCH(int, key);
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* bubble = new AddTagBubble(tags(), nullptr, &window);
    bubble->setRecommendFunctionForTesting(
        [](const QUrl&, const QStringList&, const QStringList&, int) {
            return EngineAsync::ready(QList<TagRecommendation>{});
        });
    bubble->setImageURL(m_photo);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(before);
    column->addWidget(bubble);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTRY_VERIFY(before->hasFocus());

    // Tab from the line edit moves the focus to the plus, which therefore has to be in the tab
    // chain.
    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY(bubble->plusButton()->hasFocus());
    QTest::keyClick(bubble->plusButton(), Qt::Key(key));
    QTRY_VERIFY(bubble->isAdding());
    QTRY_VERIFY(bubble->field()->hasFocus());
    // Closing the field gives the keyboard back to the plus.
    QTest::keyClick(bubble->field(), Qt::Key_Escape);
    QVERIFY(!bubble->isAdding());
    QTRY_VERIFY(bubble->plusButton()->hasFocus());
}

void tst_TagEditing::listHeadersAreEmojiAndName_data()
{
    QTest::addColumn<bool>("recommendations");
    QTest::addColumn<QString>("text");
    // Each header's text is an emoji outside the BMP, which takes two UTF-16 units, followed by a
    // space and the list's name.
    QTest::newRow("recommendations") << true << QStringLiteral("\U0001F916 AI Tag");
    QTest::newRow("completions") << false << QStringLiteral("\U0001F50D 匹配标签");
}

void tst_TagEditing::listHeadersAreEmojiAndName()
{
    QFETCH(bool, recommendations);
    QFETCH(QString, text);
    // Without the emoji font, the glyph check below could not tell the two fonts apart.
    QVERIFY2(QFontDatabase::hasFamily(QString::fromLatin1(ViewerStyle::emojiFamily)),
             "the colour emoji font is installed");
    auto bubble = std::make_unique<AddTagBubble>(tags(), nullptr);
    QWidget* block = recommendations ? bubble->recommendationBlock() : bubble->completionBlock();
    // The header is found by its object name inside its block.
    const auto* header = block->findChild<QLabel*>(QStringLiteral("listHeaderText"));
    QVERIFY(header);
    QCOMPARE(header->text(), text);

    // The emoji is drawn from the colour emoji font, the name from the interface's font.
    QTextLayout layout(header->text(), header->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // Units 0 and 1 are the emoji's surrogate pair; it must be a single run drawn from the emoji
    // family.
    const QList<QGlyphRun> emoji = layout.glyphRuns(0, 2);
    QCOMPARE(emoji.size(), 1);
    QCOMPARE(emoji.first().rawFont().familyName(), QString::fromLatin1(ViewerStyle::emojiFamily));
    // The rest, from unit 2, is the space and the name; no run of it may come from the emoji font.
    const QList<QGlyphRun> name = layout.glyphRuns(2, text.size() - 2);
    QVERIFY(!name.isEmpty());
    for (const QGlyphRun& run : name)
        QVERIFY2(run.rawFont().familyName() != QString::fromLatin1(ViewerStyle::emojiFamily),
                 qPrintable(run.rawFont().familyName()));
}

// Builds the application object the widget tests need and runs every slot, each data row in turn.
QTEST_MAIN(tst_TagEditing)
#include "tst_tagediting.moc"
