// The inspector on a real store, manager and engine: its three forms, the store reads each
// makes, the star row, the tags with their layout and filter look, and video details.

#include "EngineThumbnails.h"
#include "MediaFixtures.h"
#include "common/AlertRecorder.h"
#include "common/InspectorFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "engine/ChineseClipService.h"
#include "library/LibraryPaths.h"
#include "library/OrvManage.h"
#include "platform/Paths.h"
#include "store/EmbeddingStore.h"
#include "viewer/AddTagBubble.h"
#include "viewer/CenteredTextField.h"
#include "viewer/ElidedLabel.h"
#include "viewer/FlowLayout.h"
#include "viewer/InspectorEmptyStateView.h"
#include "viewer/InspectorView.h"
#include "viewer/StarRatingRow.h"
#include "viewer/TagBubble.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

namespace {

// Drives a real InspectorView, built over a bare OrvManage and a ChineseClipService that share the
// process-wide EmbeddingStore, through each of its forms: nothing selected, several items, one
// image and one video. Each test seeds the store for files in a temporary directory, selects them
// through the select helper, which waits until isReadingStore turns false, and then checks
// widgets, store contents or differences in storeReadCount. init rebuilds the photos, manager,
// engine and view before every test, and cleanup deletes the three photos' store rows afterwards,
// so no test sees another's tags or rating. The two free helpers turn widget lists into string
// lists that QCOMPARE can check in order.
QStringList texts(const QList<QLabel*>& labels)
{
    QStringList result;
    for (const QLabel* label : labels)
        result.append(label->text());
    return result;
}

// Collects each bubble's tag in list order, so comparisons also check the order the view lays the
// bubbles out in.
QStringList bubbleTags(const QList<TagBubble*>& bubbles)
{
    QStringList result;
    for (const TagBubble* bubble : bubbles)
        result.append(bubble->tag());
    return result;
}

} // namespace

// QTest runs each private slot in declaration order, with init before and cleanup after every
// test, and each _data slot feeds its rows to the test of the same name.
class tst_InspectorView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptySelection();
    void severalItems();
    void imageForms();
    void starRow_data();
    void starRow();
    void starRowUnderARatingFilter_data();
    void starRowUnderARatingFilter();
    void starsTakeTheKeyboard_data();
    void starsTakeTheKeyboard();
    void tagsLayout();
    void longTagIsCutAndKeepsItsRemoveButton();
    void exposureLineJoinsTheThreeValues_data();
    void exposureLineJoinsTheThreeValues();
    void tagFilterLook();
    void clickingABubbleSetsTheFilter();
    void tagEditsGoThroughTheManager();
    void addingATag();
    void contextMenu_data();
    void contextMenu();
    void anotherFileDropsOpenEdits();
    void editsOfAFileThatIsGone();
    void videoDetails();

private:
    // Builds a file URL inside the temporary directory whether or not the file exists there.
    QUrl photo(const QString& name) const { return QUrl::fromLocalFile(m_dir.filePath(name)); }
    // Selects and waits until the tags and the rating have been read.
    void select(const QSet<QUrl>& selection,
                const std::optional<ImageMetadata>& metadata = std::nullopt)
    {
        m_view->setSelectionAndMetadata(selection, metadata);
        // QTRY_VERIFY keeps the event loop running while it polls, so the store reads started by
        // the selection can finish; after its timeout it fails the test instead of hanging.
        QTRY_VERIFY(!m_view->isReadingStore());
    }

    // One directory for the whole run; init writes its three JPEGs again before every test.
    QTemporaryDir m_dir;
    // Kept as a member because installTranslator holds only a pointer, so it must outlive every
    // test that compares English texts such as "No Selection".
    QTranslator m_translator;
    // Held through unique_ptr so cleanup can destroy them in a fixed order: the view, which is
    // built from the manager and engine, goes first.
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<ChineseClipService> m_engine;
    std::unique_ptr<InspectorView> m_view;
};

// Runs once, before any test.
void tst_InspectorView::initTestCase()
{
    ensurePrivateHome();
    QVERIFY(m_dir.isValid());
    // A fixed locale keeps the formatting in the compared texts independent of the machine running
    // the tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Loading must succeed or the English texts checked below would not be the translated ones;
    // the path comes from the resource directory macro.
    QVERIFY(m_translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_en.qm")));
    QCoreApplication::installTranslator(&m_translator);
    orv::setResourceDirectory(QStringLiteral(ORVANTA_RESOURCE_DIR));
}

void tst_InspectorView::init()
{
    // The photos are there: the library refuses changes of files that are gone.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        // An 8×8 gray image is enough to write a valid JPEG, so the library treats each photo as
        // an existing file.
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QVERIFY(image.save(m_dir.filePath(QLatin1String(name)), "JPEG"));
    }
    m_manager = bareManager();
    // The engine uses the shared store, the same one the tests seed and read directly.
    m_engine = std::make_unique<ChineseClipService>(EmbeddingStore::shared());
    m_engine->setThumbnailSource(cacheThumbnailSource());
    m_view = std::make_unique<InspectorView>(*m_manager, *m_engine);
    // A fixed 300×600 size gives the tag rows a bounded width, which the long-tag test needs for
    // its bubble to be cut.
    m_view->resize(300, 600);
    m_view->show();
    // Visibility checks, focus and mouse clicks need an exposed window, so each test starts only
    // after it is mapped.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

void tst_InspectorView::cleanup()
{
    // The view goes first, then the engine and manager it was given; the photos' store rows go
    // last so the next test starts without tags or ratings for them.
    m_view.reset();
    m_engine.reset();
    m_manager.reset();
    EmbeddingStore::shared().deletePaths(
        {urlPath(photo("a.jpg")), urlPath(photo("b.jpg")), urlPath(photo("c.jpg"))});
}

void tst_InspectorView::emptySelection()
{
    // Comparing the read count before and after proves the empty form is drawn without touching
    // the store.
    const int reads = m_view->storeReadCount();
    select({});
    QVERIFY(m_view->emptyStateView()->isVisible());
    QVERIFY(!m_view->countLabel()->isVisible());
    QVERIFY(!m_view->infoSection()->isVisible());
    QVERIFY(!m_view->tagsSection()->isVisible());
    // findChild searches the empty-state view's children recursively for the object named
    // "emptyTitle".
    const auto* title = m_view->emptyStateView()->findChild<QLabel*>(QStringLiteral("emptyTitle"));
    QVERIFY(title);
    QCOMPARE(title->text(), QStringLiteral("No Selection"));
    QCOMPARE(m_view->storeReadCount(), reads);
}

void tst_InspectorView::severalItems()
{
    // A single image is shown first, so the multi-selection has an image form to replace.
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    // Taken after the single selection has finished its reads, so the final comparison covers only
    // the two multi-selections.
    const int reads = m_view->storeReadCount();
    select({photo("a.jpg"), photo("b.jpg")});
    QVERIFY(m_view->countLabel()->isVisible());
    QCOMPARE(m_view->countLabel()->text(), QStringLiteral("2 items selected"));
    QVERIFY(!m_view->emptyStateView()->isVisible());
    QVERIFY(!m_view->infoSection()->isVisible());
    QVERIFY(!m_view->tagsSection()->isVisible());
    select({photo("a.jpg"), photo("b.jpg"), photo("c.jpg")});
    QCOMPARE(m_view->countLabel()->text(), QStringLiteral("3 items selected"));
    QCOMPARE(m_view->storeReadCount(), reads);
}

void tst_InspectorView::imageForms()
{
    // Seeds one tag and a rating of 4; the star row should show that rating only once camera data
    // arrives.
    seedStoredFile(urlPath(photo("a.jpg")), {"Beach"}, 4);

    // Camera data not read yet: only the indicator; the tags follow once read.
    int reads = m_view->storeReadCount();
    // Called directly instead of through select, because the indicator has to be checked before
    // the reads finish.
    m_view->setSelectionAndMetadata({photo("a.jpg")}, std::nullopt);
    QVERIFY(m_view->infoProgress()->isVisible());
    QVERIFY(!m_view->ratingRow()->isVisible());
    QCOMPARE(m_view->storeReadCount() - reads, 2); // the tags, twice
    QTRY_COMPARE(bubbleTags(m_view->tagBubbles()), QStringList{"Beach"});

    reads = m_view->storeReadCount();
    // Metadata arriving later for the file that is already selected redraws the image form.
    m_view->setImageMetadata(sampleImageMetadata("a.jpg"));
    QVERIFY(!m_view->infoProgress()->isVisible());
    // Four labels: file name, camera, date and the exposure line joining ISO, aperture and shutter
    // speed with two spaces.
    QCOMPARE(texts(m_view->imageInfoLabels()),
             (QStringList{"a.jpg", "Camera X100", "2024-05-01 10:00:00", "ISO 200  f/2.8  1/250"}));
    QCOMPARE(m_view->storeReadCount() - reads, 3); // the rating and the tags twice
    // QTRY because the rating arrives from a read that finishes later.
    QTRY_VERIFY(m_view->ratingRow()->isVisible());
    QCOMPARE(m_view->ratingRow()->rating(), 4);
    // Plain text format keeps a file name or camera string from being taken as rich-text markup.
    for (QLabel* label : m_view->imageInfoLabels())
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

// Each row gives the stored rating, what to click, the rating expected afterwards and the symbols
// shown before the click; for instance a stored 3 shows three filled and two empty stars.
void tst_InspectorView::starRow_data()
{
    QTest::addColumn<std::optional<int>>("stored");
    QTest::addColumn<int>("click"); // a star, or 0 for the clear button
    QTest::addColumn<std::optional<int>>("after");
    QTest::addColumn<QStringList>("before");
    const QString e = QStringLiteral("star"), f = QStringLiteral("star.fill");
    // Without a rating all five stars are empty, and clicking star 2 stores 2.
    QTest::newRow("no rating, star 2")
        << std::optional<int>() << 2 << std::optional<int>(2) << QStringList{e, e, e, e, e};
    QTest::newRow("rating 3, star 5")
        << std::optional<int>(3) << 5 << std::optional<int>(5) << QStringList{f, f, f, e, e};
    // Clicking the star equal to the current rating keeps 3 rather than clearing it.
    QTest::newRow("same star again")
        << std::optional<int>(3) << 3 << std::optional<int>(3) << QStringList{f, f, f, e, e};
    // Click 0 picks the clear button, which removes the rating, so the expected value is an empty
    // optional.
    QTest::newRow("clear") << std::optional<int>(3) << 0 << std::optional<int>()
                           << QStringList{f, f, f, e, e};
}

void tst_InspectorView::starRow()
{
    QFETCH(std::optional<int>, stored);
    QFETCH(int, click);
    QFETCH(std::optional<int>, after);
    const QString path = urlPath(photo("a.jpg"));
    // No tags, plus the row's rating; an empty optional seeds no rating.
    seedStoredFile(path, {}, stored);
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    StarRatingRow* row = m_view->ratingRow();
    QTEST(row->starSymbols(), "before");
    // The clear button is shown only while a rating is stored.
    QCOMPARE(row->clearButton()->isVisible(), stored.has_value());

    // Zero means the clear button; any other value means that star's button.
    QTest::mouseClick(click ? row->starButton(click) : row->clearButton(), Qt::LeftButton);
    // The store is checked first, since the write goes through the manager and lands later.
    QTRY_COMPARE(EmbeddingStore::shared().getRating(path), after);
    // Shown once the manager's announcement has redrawn the inspector.
    QTRY_COMPARE(row->rating(), after.value_or(0));
    QCOMPARE(row->clearButton()->isVisible(), after.has_value());
    QStringList symbols;
    // Builds the expected symbols: stars up to the new rating filled, the rest empty. For an
    // expected 2 that is filled, filled, empty, empty, empty; with no rating value_or(0) leaves
    // all five empty.
    for (int star = 1; star <= 5; ++star)
        symbols.append(star <= after.value_or(0) ? QStringLiteral("star.fill")
                                                 : QStringLiteral("star"));
    QCOMPARE(row->starSymbols(), symbols);
}

void tst_InspectorView::starRowUnderARatingFilter_data()
{
    QTest::addColumn<bool>("listed"); // in the filtered listing, or a search hit outside it
    QTest::newRow("rated out of the listing, then again") << true;
    QTest::newRow("search hit outside the listing") << false;
}

void tst_InspectorView::starRowUnderARatingFilter()
{
    QFETCH(bool, listed);
    const QString path = urlPath(photo("a.jpg"));
    // Opening for writing truncates a.jpg to an empty file, which must still exist on disk while
    // the listing is filtered.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A rating of 5 puts the file in the five-star listing, while 2 keeps it out, so it stands for
    // a search hit the listing does not hold.
    seedStoredFile(path, {}, listed ? 5 : 2);
    // The filter makes the manager reload; the wait lets that finish before membership is checked.
    m_manager->listing().setFilter(LibraryFilter::rating(5));
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(m_manager->imageURLs().contains(photo("a.jpg")), listed);
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    StarRatingRow* row = m_view->ratingRow();

    // Every rating below five takes a listed file out of the filtered listing, yet the row must
    // follow each click, including those made after the file has left.
    for (const int star : {3, 4, 1}) {
        QTest::mouseClick(row->starButton(star), Qt::LeftButton);
        QTRY_COMPARE(EmbeddingStore::shared().getRating(path), std::optional<int>(star));
        QTRY_COMPARE(row->rating(), star);
    }
    // After the final rating of 1 the file fails the five-star filter in both rows.
    QTRY_VERIFY(!m_manager->isLoading());
    QVERIFY(!m_manager->imageURLs().contains(photo("a.jpg")));
    // Removes the emptied file; init writes a fresh JPEG before the next test.
    QFile::remove(path);
}

// Each row maps one key press to the expected rating: arrows step by one within 1 to 5, digits,
// End and Home jump, so Left from 1 stays at 1 while Left with no rating leaves none.
void tst_InspectorView::starsTakeTheKeyboard_data()
{
    QTest::addColumn<std::optional<int>>("stored");
    QTest::addColumn<int>("key");
    QTest::addColumn<std::optional<int>>("after");
    using Rating = std::optional<int>;
    // Right with no rating starts at one star.
    QTest::newRow("Right from no rating") << Rating() << int(Qt::Key_Right) << Rating(1);
    QTest::newRow("Right") << Rating(3) << int(Qt::Key_Right) << Rating(4);
    QTest::newRow("Right on five") << Rating(5) << int(Qt::Key_Right) << Rating(5);
    QTest::newRow("Left") << Rating(3) << int(Qt::Key_Left) << Rating(2);
    QTest::newRow("Left keeps one star") << Rating(1) << int(Qt::Key_Left) << Rating(1);
    QTest::newRow("Left on no rating") << Rating() << int(Qt::Key_Left) << Rating();
    // A digit key sets that number of stars directly, so 2 becomes 4.
    QTest::newRow("a number") << Rating(2) << int(Qt::Key_4) << Rating(4);
    QTest::newRow("End") << Rating(2) << int(Qt::Key_End) << Rating(5);
    QTest::newRow("Home") << Rating(4) << int(Qt::Key_Home) << Rating(1);
}

void tst_InspectorView::starsTakeTheKeyboard()
{
    QFETCH(std::optional<int>, stored);
    QFETCH(int, key);
    QFETCH(std::optional<int>, after);
    const QString path = urlPath(photo("a.jpg"));
    seedStoredFile(path, {}, stored);
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    // Keyboard focus moves only inside the active window, so the test waits for activation before
    // any Tab.
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    StarRatingRow* row = m_view->ratingRow();

    // Tab reaches the stars, then the clear button while there is a rating.
    QWidget* start = m_view->tagsSection();
    start->setFocusPolicy(Qt::TabFocus); // a stop before the stars to Tab from
    // The info section also gets a Tab stop and takes focus, so the next Tab must land on the star
    // row.
    m_view->infoSection()->setFocusPolicy(Qt::TabFocus);
    m_view->infoSection()->setFocus();
    QTRY_VERIFY(m_view->infoSection()->hasFocus());
    // The key goes to whichever widget holds focus, which checks the real Tab order rather than a
    // chosen target.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(row->hasFocus());
    // The clear button is a Tab stop only while a rating is stored; Shift+Tab goes back so the key
    // press below reaches the row.
    if (stored) {
        QTest::keyClick(row, Qt::Key_Tab);
        QTRY_VERIFY(row->clearButton()->hasFocus());
        QTest::keyClick(row->clearButton(), Qt::Key_Tab, Qt::ShiftModifier);
        QTRY_VERIFY(row->hasFocus());
    }

    // The int column is cast back to Qt::Key for the press.
    QTest::keyClick(row, Qt::Key(key));
    QTRY_COMPARE(EmbeddingStore::shared().getRating(path), after);
    QTRY_COMPARE(row->rating(), after.value_or(0));
    // Focus stays on the row after the rating is written and the inspector redraws.
    QVERIFY(row->hasFocus());
}

void tst_InspectorView::tagsLayout()
{
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    // No tags: the add-tag bubble alone, in a plain row.
    QVERIFY(m_view->tagBubbles().isEmpty());
    // A null flow layout shows the plain row is in use while there are no tags.
    QVERIFY(!m_view->tagsFlowLayout());
    QVERIFY(m_view->addTagBubble()->isVisible());

    seedStoredFile(urlPath(photo("b.jpg")), {"zebra", "Apple", "mango"}, std::nullopt);
    select({photo("b.jpg")}, sampleImageMetadata("b.jpg"));
    // Seeded as zebra, Apple, mango and shown sorted as Apple, mango, zebra.
    QCOMPARE(bubbleTags(m_view->tagBubbles()), (QStringList{"Apple", "mango", "zebra"}));
    FlowLayout* flow = m_view->tagsFlowLayout();
    QVERIFY(flow);
    QCOMPARE(flow->horizontalSpacing(), 8.0);
    QCOMPARE(flow->rowSpacing(), 8.0);
    // Three tag bubbles plus the add-tag bubble, which is the last item at index 3.
    QCOMPARE(flow->count(), 4);
    QCOMPARE(flow->itemAt(3)->widget(), m_view->addTagBubble());
    // The add-tag bubble is given the file's tags in the same sorted order.
    QCOMPARE(m_view->addTagBubble()->existingTags(), (QStringList{"Apple", "mango", "zebra"}));
    for (TagBubble* bubble : m_view->tagBubbles())
        QVERIFY(bubble->isVisible());

    // Back to a file without tags: the bubbles go, the plain row returns.
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    // Selecting a file without tags drops the flow layout again instead of leaving an empty one.
    QVERIFY(!m_view->tagsFlowLayout());
    QVERIFY(m_view->tagBubbles().isEmpty());
    QVERIFY(m_view->addTagBubble()->isVisible());
}

void tst_InspectorView::longTagIsCutAndKeepsItsRemoveButton()
{
    const QString tag = QStringLiteral("holidays at the seaside with the whole family, summer of "
                                       "the year the old car finally gave up");
    seedStoredFile(urlPath(photo("b.jpg")), {tag, "sea"}, std::nullopt);
    select({photo("b.jpg")}, sampleImageMetadata("b.jpg"));
    QCOMPARE(bubbleTags(m_view->tagBubbles()), (QStringList{tag, "sea"}));
    TagBubble* bubble = m_view->tagBubbles().first();
    QTRY_VERIFY(bubble->isVisible());
    QWidget* row = bubble->parentWidget();
    // QTRY because the layout places the bubble only after events are processed; the failure
    // message prints the bubble and row widths.
    QTRY_VERIFY2(bubble->geometry().right() < row->width(),
                 qPrintable(QStringLiteral("%1 in %2").arg(bubble->width()).arg(row->width())));
    // The text ends in "…", and the remove button is whole inside the capsule.
    const QString shown = bubble->textLabel()->shownText();
    QVERIFY2(shown.endsWith(QStringLiteral("…")) && shown.size() < tag.size(), qPrintable(shown));
    // chopped(1) drops the ellipsis, so what remains must be the start of the full tag.
    QVERIFY(tag.startsWith(shown.chopped(1)));
    QVERIFY(bubble->removeButton()->isVisible());
    // The remove button lies wholly inside the bubble and does not overlap the cut text.
    QVERIFY(bubble->rect().contains(bubble->removeButton()->geometry()));
    QVERIFY(!bubble->textLabel()->geometry().intersects(bubble->removeButton()->geometry()));
    // A short tag is shown whole.
    TagBubble* shortOne = m_view->tagBubbles().last();
    QCOMPARE(shortOne->textLabel()->shownText(), QStringLiteral("sea"));
}

void tst_InspectorView::exposureLineJoinsTheThreeValues_data()
{
    QTest::addColumn<QString>("iso");
    QTest::addColumn<QString>("aperture");
    QTest::addColumn<QString>("shutter");
    QTest::addColumn<QString>("shown");
    QTest::newRow("all given") << "ISO 200"
                               << "f/2.8"
                               << "1/250"
                               << "ISO 200  f/2.8  1/250";
    // The record's own texts for what the file does not give stand in their places.
    QTest::newRow("none given") << "ISO N/A"
                                << "f/—"
                                << "N/A"
                                << "ISO N/A  f/—  N/A";
    // Each missing value's own text takes its place in the line while the other two stay as given.
    QTest::newRow("no ISO") << "ISO N/A"
                            << "f/2.8"
                            << "1/250"
                            << "ISO N/A  f/2.8  1/250";
    QTest::newRow("no aperture") << "ISO 200"
                                 << "f/—"
                                 << "1/250"
                                 << "ISO 200  f/—  1/250";
    QTest::newRow("no shutter speed") << "ISO 200"
                                      << "f/2.8"
                                      << "N/A"
                                      << "ISO 200  f/2.8  N/A";
}

void tst_InspectorView::exposureLineJoinsTheThreeValues()
{
    QFETCH(QString, iso);
    QFETCH(QString, aperture);
    QFETCH(QString, shutter);
    QFETCH(QString, shown);
    // Starts from the sample record and overrides only the three exposure fields.
    ImageMetadata metadata = sampleImageMetadata("a.jpg");
    metadata.iso = iso;
    metadata.aperture = aperture;
    metadata.shutterSpeed = shutter;
    select({photo("a.jpg")}, metadata);
    // Index 3 is the exposure line, after file name, camera and date.
    QCOMPARE(m_view->imageInfoLabels().at(3)->text(), shown);
}

void tst_InspectorView::tagFilterLook()
{
    // Two tags differing only in case: the "Beach" filter must select just the bubble whose tag
    // matches exactly.
    seedStoredFile(urlPath(photo("a.jpg")), {"Beach", "beach"}, std::nullopt);
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("Beach")));
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    const QList<TagBubble*> bubbles = m_view->tagBubbles();
    QCOMPARE(bubbleTags(bubbles), (QStringList{"Beach", "beach"}));
    QVERIFY(bubbles[0]->isSelected());
    QVERIFY(!bubbles[1]->isSelected());

    // Clearing the filter deselects the bubble; QTRY because the change reaches the view only
    // after events are processed.
    m_manager->listing().setFilter(LibraryFilter::none());
    QTRY_VERIFY(!bubbles[0]->isSelected());
}

void tst_InspectorView::clickingABubbleSetsTheFilter()
{
    seedStoredFile(urlPath(photo("a.jpg")), {"Beach"}, std::nullopt);
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    // Counts listing reloads, one expected per click.
    QSignalSpy reloads(&m_manager->listing(), &MediaListing::reloadStarted);
    // Captures log lines so the two selectedTag messages can be compared.
    LogCapture log;
    TagBubble* bubble = m_view->tagBubbles().first();
    // Clicks at a fixed point four pixels from the left edge, at half the bubble's height.
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(4, bubble->height() / 2));
    QCOMPARE(m_manager->selectedTag(), std::optional<QString>(QStringLiteral("Beach")));
    // Every click sets it again, also when it holds the tag already: logged and listed afresh.
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(4, bubble->height() / 2));
    // Two reloads prove the second click, with the same tag already set, was not skipped.
    QCOMPARE(reloads.count(), 2);
    QCOMPARE(linesStartingWith(log.lines(), QStringLiteral("🏷️ selectedTag changed from ")),
             (QStringList{QStringLiteral("🏷️ selectedTag changed from nil to Beach"),
                          QStringLiteral("🏷️ selectedTag changed from Beach to Beach")}));
    // The first bubble is looked up again after the redraws instead of reusing the earlier
    // pointer.
    QTRY_VERIFY(m_view->tagBubbles().first()->isSelected());
}

void tst_InspectorView::tagEditsGoThroughTheManager()
{
    const QString path = urlPath(photo("a.jpg"));
    seedStoredFile(path, {"Beach", "Sea"}, std::nullopt);
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    QList<TagBubble*> bubbles = m_view->tagBubbles();

    // Removes "Sea", the second bubble.
    QTest::mouseClick(bubbles[1]->removeButton(), Qt::LeftButton);
    QTRY_COMPARE(EmbeddingStore::shared().getTags(path), QStringList{"Beach"});
    QTRY_COMPARE(bubbleTags(m_view->tagBubbles()), QStringList{"Beach"});

    TagBubble* beach = m_view->tagBubbles().first();
    // selectAll makes the typed text replace "Beach", and Return commits the rename.
    beach->beginRename();
    beach->editField()->selectAll();
    QTest::keyClicks(beach->editField(), QStringLiteral("Shore"));
    QTest::keyClick(beach->editField(), Qt::Key_Return);
    QTRY_COMPARE(EmbeddingStore::shared().getTags(path), QStringList{"Shore"});
    QTRY_COMPARE(bubbleTags(m_view->tagBubbles()), QStringList{"Shore"});
}

void tst_InspectorView::addingATag()
{
    const QString path = urlPath(photo("a.jpg"));
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    AddTagBubble* add = m_view->addTagBubble();
    add->beginAdding();
    // The spaces around the text are trimmed before storing, so "  Harbour " is stored as
    // "Harbour".
    QTest::keyClicks(add->field(), QStringLiteral("  Harbour "));
    QTest::keyClick(add->field(), Qt::Key_Return);
    QTRY_COMPARE(EmbeddingStore::shared().getTags(path), QStringList{"Harbour"});
    QTRY_COMPARE(bubbleTags(m_view->tagBubbles()), QStringList{"Harbour"});
    // The first tag switches the tags row to the flow layout.
    QVERIFY(m_view->tagsFlowLayout());
    // Return also ends adding mode.
    QVERIFY(!add->isAdding());

    // A tag the file has already, or a blank one, changes nothing.
    QSignalSpy refreshed(m_manager.get(), &OrvManage::allTagsChanged);
    add->beginAdding();
    QTest::keyClicks(add->field(), QStringLiteral("Harbour"));
    QTest::keyClick(add->field(), Qt::Key_Return);
    add->beginAdding();
    QTest::keyClicks(add->field(), QStringLiteral("   "));
    QTest::keyClick(add->field(), Qt::Key_Return);
    // The tag list is read again once the store has taken the add.
    QTRY_VERIFY(refreshed.count() >= 1);
    // After both refused entries the file still has its single tag.
    QCOMPARE(EmbeddingStore::shared().getTags(path), QStringList{"Harbour"});
}

void tst_InspectorView::contextMenu_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QStringList>("after");
    // The item column is the menu action's index: 0 renames and keeps both tags, 1 deletes "Sea".
    QTest::newRow("Rename") << 0 << QStringList{"Beach", "Sea"};
    QTest::newRow("Delete") << 1 << QStringList{"Beach"};
}

void tst_InspectorView::contextMenu()
{
    QFETCH(int, item);
    const QString path = urlPath(photo("a.jpg"));
    seedStoredFile(path, {"Beach", "Sea"}, std::nullopt);
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    // QPointer turns null when the bubble is deleted, which the Delete row checks at the end.
    QPointer<TagBubble> sea = m_view->tagBubbles().at(1);
    // Sent straight to the bubble, so the menu opens without real mouse input; the two points are
    // the local and global forms of the same spot.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), sea->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(sea, &event);
    QMenu* menu = nullptr;
    // QTRY polls until the menu is the active popup widget.
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Rename"));
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Delete"));
    QFETCH(QStringList, after);
    // Triggering runs the action as a click would; the menu is then closed so its popup does not
    // stay open.
    menu->actions().at(item)->trigger();
    menu->close();
    QTRY_COMPARE(bubbleTags(m_view->tagBubbles()), after);
    QTRY_COMPARE(EmbeddingStore::shared().getTags(path), after);
    // Rename changes no tag but puts the bubble into edit mode.
    if (item == 0)
        QVERIFY(sea && sea->isEditing());
    else
        QTRY_VERIFY(!sea); // the removed tag's bubble is gone, after its menu
}

void tst_InspectorView::anotherFileDropsOpenEdits()
{
    seedStoredFile(urlPath(photo("a.jpg")), {"Beach"}, std::nullopt);
    seedStoredFile(urlPath(photo("b.jpg")), {"Beach"}, std::nullopt);
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    TagBubble* beach = m_view->tagBubbles().first();
    // Opens both kinds of edit at once: a rename of "Beach" and an unfinished "Dune" in the add
    // field.
    beach->beginRename();
    AddTagBubble* add = m_view->addTagBubble();
    add->beginAdding();
    QTest::keyClicks(add->field(), QStringLiteral("Dune"));

    select({photo("b.jpg")}, sampleImageMetadata("b.jpg"));
    // The same tag's bubble stays, with its edit dropped; nothing was written.
    QCOMPARE(m_view->tagBubbles().first(), beach);
    QVERIFY(!beach->isEditing());
    QVERIFY(!add->isAdding());
    // Neither the rename nor "Dune" was written to either file.
    QCOMPARE(EmbeddingStore::shared().getTags(urlPath(photo("a.jpg"))), QStringList{"Beach"});
    QCOMPARE(EmbeddingStore::shared().getTags(urlPath(photo("b.jpg"))), QStringList{"Beach"});
}

void tst_InspectorView::editsOfAFileThatIsGone()
{
    const QString path = urlPath(photo("a.jpg"));
    // The rating of 4 seeded here keeps the clear button visible for the later click.
    seedStoredFile(path, {"Beach", "Sea"}, 4);
    select({photo("a.jpg")}, sampleImageMetadata("a.jpg"));
    // Deleted outside the program while the inspector shows it.
    QVERIFY(QFile::remove(path));
    // Records the alerts the program raises, so they can be counted instead of shown.
    AlertRecorder alerts;

    // Taking a tag or the rating away works as for any file, without a word.
    QTest::mouseClick(m_view->tagBubbles().at(1)->removeButton(), Qt::LeftButton);
    QTRY_COMPARE(EmbeddingStore::shared().getTags(path), QStringList{"Beach"});
    TagBubble* beach = m_view->tagBubbles().first();
    beach->beginRename();
    beach->editField()->selectAll();
    QTest::keyClicks(beach->editField(), QStringLiteral("Shore"));
    QTest::keyClick(beach->editField(), Qt::Key_Return);
    QTRY_COMPARE(EmbeddingStore::shared().getTags(path), QStringList{"Shore"});
    QTRY_COMPARE(bubbleTags(m_view->tagBubbles()), QStringList{"Shore"});
    QTRY_VERIFY(m_view->ratingRow()->clearButton()->isVisible());
    QTest::mouseClick(m_view->ratingRow()->clearButton(), Qt::LeftButton);
    QTRY_COMPARE(EmbeddingStore::shared().getRating(path), std::nullopt);
    // A short wait gives any late alert time to appear before the count of zero is checked.
    QTest::qWait(100);
    QCOMPARE(alerts.alerts().size(), 0);

    // A new tag or rating would be a row for nothing: refused, with the reason.
    QTest::mouseClick(m_view->ratingRow()->starButton(2), Qt::LeftButton);
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QVERIFY2(alerts.alerts().first().informativeText.contains(QStringLiteral("no longer there")),
             qPrintable(alerts.alerts().first().informativeText));
    // The refused rating left the store without one.
    QCOMPARE(EmbeddingStore::shared().getRating(path), std::nullopt);
}

void tst_InspectorView::videoDetails()
{
    // The clips are made with ffmpeg, so the test cannot run without it.
    if (!MediaFixtures::hasFfmpeg())
        QSKIP("ffmpeg is not installed");
    const QUrl first = photo("first.MOV");
    const QUrl second = photo("second.mp4");
    QVERIFY(MediaFixtures::writeClip(first.toLocalFile(), 2.0, QSize(320, 240), 25));
    // The second clip's extra argument leads to its resolution being shown as 120 × 160 below,
    // though it is written as 160 × 120.
    QVERIFY(MediaFixtures::writeClip(second.toLocalFile(), 3.0, QSize(160, 120), 25, 90));
    // The uppercase extension of first.MOV is still taken as a video.
    QVERIFY(m_view->isVideo(first));

    int reads = m_view->storeReadCount();
    // Called directly instead of through select, so the indicator can be seen before the details
    // arrive.
    m_view->setSelectionAndMetadata({first}, std::nullopt);
    QVERIFY(m_view->infoProgress()->isVisible());
    QTRY_VERIFY(m_view->videoMetadata().has_value());
    QVERIFY(!m_view->infoProgress()->isVisible());
    // Videos get no star row.
    QVERIFY(!m_view->ratingRow()->isVisible());
    const QStringList rows = texts(m_view->videoInfoLabels());
    // The 2-second clip shows "0:02"; file size and creation date come from the read details, so
    // they are compared with the view's own record.
    QCOMPARE(rows.mid(0, 6), (QStringList{"first.MOV", "Duration: 0:02", "Resolution: 320 × 240",
                                          "Frame Rate: 25.0 fps", "Codec: avc1",
                                          "File Size: " + m_view->videoMetadata()->fileSize}));
    QCOMPARE(rows[6], m_view->videoMetadata()->creationDate);
    QCOMPARE(m_view->storeReadCount() - reads, 4); // two redraws, tags twice each

    // Another video: the previous rows stay until its own arrive.
    m_view->setSelectionAndMetadata({second}, std::nullopt);
    // Right after the change the first clip's details still stand.
    QCOMPARE(m_view->videoMetadata()->fileName, QStringLiteral("first.MOV"));
    QTRY_COMPARE(m_view->videoMetadata()->fileName, QStringLiteral("second.mp4"));
    QCOMPARE(m_view->videoInfoLabels()[2]->text(), QStringLiteral("Resolution: 120 × 160"));

    // Several items: the details are dropped at once.
    select({first, second});
    // Checked without waiting: the details are cleared as soon as two items are selected.
    QVERIFY(!m_view->videoMetadata().has_value());

    // A collapsed column starts afresh and reads again when shown.
    select({first});
    QTRY_VERIFY(m_view->videoMetadata().has_value());
    m_view->hide();
    // Hiding the view drops the details at once.
    QVERIFY(!m_view->videoMetadata().has_value());
    m_view->show();
    // Showing it again reads the selected clip's details afresh.
    QTRY_COMPARE(m_view->videoMetadata()->fileName, QStringLiteral("first.MOV"));
}

// Creates the application object that widget tests need and runs every slot of the class.
QTEST_MAIN(tst_InspectorView)
#include "tst_inspectorview.moc"
