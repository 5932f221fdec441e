// The causes that alerts add below their message, in plain words, in both languages, and how
// they join the message; and how an alert is shown: modal to every window of the program.
#include "viewer/Alert.h"
#include "viewer/FailureText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cerrno>

using Kind = FailureCause::Kind;
// Registers FailureCause with the meta-type system, which QTest::addColumn<FailureCause> and
// QFETCH need to keep a cause in a data row; without it the data function does not compile.
Q_DECLARE_METATYPE(FailureCause)

class TestFailureText : public QObject {
    Q_OBJECT

private slots:
    void plainWords_data();
    void plainWords();
    void joinsTheMessage();
    void alertLeavesItsCallerAtOnce();
    void alertBlocksEveryWindow();
};

// Each row pairs a cause with the exact text expected from the English and from the Simplified
// Chinese translation. Rows that expect an empty string in both columns check that the cause adds
// nothing at all.
void TestFailureText::plainWords_data()
{
    QTest::addColumn<FailureCause>("cause");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    // A default-built cause is expected to give empty text in both languages, so a message with no
    // known cause gains nothing.
    QTest::newRow("none") << FailureCause{} << QString() << QString();
    // The same EACCES gives two different texts: with Kind::writeProtected it speaks of the photo,
    // and without a kind (next row) it speaks of the folder. The kind passed in therefore decides
    // the wording, not the errno alone.
    QTest::newRow("write-protected") << FailureCause::fromErrno(EACCES, Kind::writeProtected)
                                     << "The photo is write-protected: you may view it, but not "
                                        "change it."
                                     << "照片受写保护：您可以查看，但不能修改。";
    QTest::newRow("folder not writable")
        << FailureCause::fromErrno(EACCES)
        << "The folder is write-protected: you may not save or replace files in it."
        << "文件夹受写保护：您不能在其中保存或替换文件。";
    // EROFS with Kind::writeProtected is expected to read as the folder text, unlike EACCES with
    // the same kind, so the expected wording depends on the errno as well as the kind.
    QTest::newRow("read-only disk")
        << FailureCause::fromErrno(EROFS, Kind::writeProtected)
        << "The folder is write-protected: you may not save or replace files in it."
        << "文件夹受写保护：您不能在其中保存或替换文件。";
    // The detail of a damaged cause does not appear in either expected text; compare the I/O error
    // row, where the detail is put in parentheses.
    QTest::newRow("damaged") << FailureCause{Kind::damaged, "Premature end of JPEG file"}
                             << "The photo is damaged: its picture data is cut short or corrupt."
                             << "照片已损坏：其图像数据不完整或已损坏。";
    QTest::newRow("disk full") << FailureCause::fromErrno(ENOSPC) << "The disk is full."
                               << "磁盘已满。";
    // EDQUOT is expected to read exactly like ENOSPC: both say the disk is full.
    QTest::newRow("quota") << FailureCause::fromErrno(EDQUOT) << "The disk is full."
                           << "磁盘已满。";
    QTest::newRow("I/O error") << FailureCause{Kind::ioError, "Input/output error"}
                               << "The disk reported an error while reading or writing "
                                  "(Input/output error)."
                               << "读写时磁盘报告了错误（Input/output error）。";
    // For Kind::other the detail follows a colon word for word, untranslated in both languages.
    QTest::newRow("other") << FailureCause{Kind::other, "Too many open files"}
                           << "The system reported: Too many open files"
                           << "系统报告：Too many open files";
    QTest::newRow("changed by another program")
        << FailureCause{Kind::changedByAnotherProgram, "changed"}
        << "Another program changed the photo while it was being edited; its version is kept."
        << "另一个程序在编辑期间修改了这张照片；已保留它的版本。";
    QTest::newRow("backup of another picture")
        << FailureCause{Kind::backupNotOwned, "not ours"}
        << "The backup beside the photo is not its original, so it was not put back."
        << "照片旁的备份不是它的原图，因此没有恢复。";
    QTest::newRow("not a file") << FailureCause{Kind::notAFile, "not a regular file"}
                                << "It is not an ordinary file (it may be a device or a pipe)."
                                << "它不是普通文件（可能是设备或管道）。";
    // For unwritableContent the detail is placed in the sentence. "GIF" stays as it is in the
    // Chinese text, while "video" in the next row is expected in translated form, so the detail
    // itself goes through translation.
    QTest::newRow("content the name hides")
        << FailureCause{Kind::unwritableContent, "GIF"}
        << "The file holds GIF data, whatever its name says, and Orvanta cannot write it back in "
           "that format."
        << "无论文件名如何，该文件实际包含 GIF 数据，Orvanta 无法以该格式写回。";
    QTest::newRow("video the name hides")
        << FailureCause{Kind::unwritableContent, "video"}
        << "The file holds video data, whatever its name says, and Orvanta cannot write it back "
           "in that format."
        << "无论文件名如何，该文件实际包含 视频 数据，Orvanta 无法以该格式写回。";
    // Only the kind matters here: the long detail appears in neither expected text.
    QTest::newRow("a picture found through an index that cannot be edited with the photo")
        << FailureCause{Kind::indexedPictures, "it holds a further picture of a kind Orvanta does "
                                               "not know (multi-picture type 0x020001)"}
        << "The file holds further pictures tied to the photo that Orvanta cannot edit with it "
           "(in a multi-picture index: a panorama frame, a picture of an unknown kind, or an index "
           "that cannot be followed or contradicts itself or the file's XMP; in its XMP: a picture "
           "that cannot be read; in a HEIC: thumbnails, auxiliary images or metadata laid out in "
           "a way Orvanta cannot carry); edited alone, the photo would no longer match them."
        << "该文件带有与照片相连的其他图像，Orvanta 无法随照片一同编辑它们（多图索引中的全景帧、"
           "未知类型的图像，或无法解析、自相矛盾或与文件元数据中的图像目录不符的索引；元数据中无法"
           "读取的图像；或高效图像文件中以 Orvanta "
           "无法完整保留的方式存放的缩略图、辅助图像或元数据）；"
           "只编辑照片会使它们不再与照片一致。";
    QTest::newRow("no picture") << FailureCause{Kind::notAPicture, "the file holds no picture"}
                                << "Its content is not a picture, whatever its name says."
                                << "无论文件名如何，其内容都不是图片。";
    // For unwritableFormat the detail is placed in the sentence. In the Chinese text "GIF" is kept
    // as it is, while "camera raw", "video" and "transparent BMP" are expected in translated form.
    QTest::newRow("format not written")
        << FailureCause{Kind::unwritableFormat, "GIF"}
        << "Orvanta cannot write GIF files back without losing what they hold."
        << "Orvanta 无法在不丢失内容的情况下写回 GIF 文件。";
    QTest::newRow("camera raw not written")
        << FailureCause{Kind::unwritableFormat, "camera raw"}
        << "Orvanta cannot write camera raw files back without losing what they hold."
        << "Orvanta 无法在不丢失内容的情况下写回 相机原始格式 文件。";
    QTest::newRow("video not written")
        << FailureCause{Kind::unwritableFormat, "video"}
        << "Orvanta cannot write video files back without losing what they hold."
        << "Orvanta 无法在不丢失内容的情况下写回 视频 文件。";
    QTest::newRow("transparent bmp not written")
        << FailureCause{Kind::unwritableFormat, "transparent BMP"}
        << "Orvanta cannot write transparent BMP files back without losing what they hold."
        << "Orvanta 无法在不丢失内容的情况下写回 带透明度的位图 文件。";
    // For undecodableCoding the detail is also placed in the sentence, and both "12-bit JPEG" and
    // "lossless JPEG" are expected translated in the Chinese text.
    QTest::newRow("a JPEG coding the decoder cannot read")
        << FailureCause{Kind::undecodableCoding, "12-bit JPEG"}
        << "Orvanta cannot decode 12-bit JPEG pictures, so it cannot edit them."
        << "Orvanta 无法解码 12 位 JPEG 图片，因此无法编辑它们。";
    QTest::newRow("a lossless JPEG")
        << FailureCause{Kind::undecodableCoding, "lossless JPEG"}
        << "Orvanta cannot decode lossless JPEG pictures, so it cannot edit them."
        << "Orvanta 无法解码 无损 JPEG 图片，因此无法编辑它们。";
    QTest::newRow("several pictures")
        << FailureCause{Kind::severalPictures, "an animation"}
        << "The file holds an animation or several pictures, and only one of them would be "
           "written back."
        << "该文件包含动画或多张图片，写回时只会保留其中一张。";
    QTest::newRow("another user's photo in a sticky folder")
        << FailureCause{Kind::notOwnerInStickyFolder, "Operation not permitted"}
        << "The photo belongs to another user, and its folder lets only a file's owner replace "
           "it."
        << "这张照片属于其他用户，而它所在的文件夹只允许文件的所有者替换它。";
    // Like the I/O error row, the errno text is appended in parentheses and left untranslated.
    QTest::newRow("backup not recorded")
        << FailureCause{Kind::backupNotRecorded, "No space left on device"}
        << "Orvanta could not record which photo the crop backup belongs to, so it could not "
           "have restored the original later (No space left on device)."
        << "Orvanta 无法记录裁切备份属于哪张照片，以后将无法恢复原图（No space left on device）。";
    // The detail here is a file path, and it is kept out of both texts.
    QTest::newRow("file gone") << FailureCause{Kind::fileGone, "/photos/plasma.png"}
                               << "The file is no longer there: it was deleted or moved, or the "
                                  "drive it is on is not connected."
                               << "该文件已不在原处：它已被删除或移动，或者它所在的磁盘未连接。";
    QTest::newRow("owner and group not kept")
        << FailureCause{Kind::ownerNotKept, "Operation not permitted"}
        << "The photo belongs to another user or to a group you are not in: an edited copy "
           "written by you would become yours, and its owner might no longer open it."
        << "这张照片属于其他用户或您不在其中的群组：由您写入的编辑副本将归您所有，照片的所有者"
           "可能再也无法打开它。";
    QTest::newRow("no room for extended attributes")
        << FailureCause{Kind::noRoomForAttributes, "No space left on device"}
        << "The file system has no room for the photo's extended attributes (the tags and access "
           "rules kept with the file); the disk itself is not full."
        << "文件系统没有空间存放照片的扩展属性（随文件保存的标签和访问规则）；磁盘本身并未满。";
    // A Kind::other cause with an empty detail gives empty text, unlike the row that has a detail,
    // so such a cause adds nothing to its message.
    QTest::newRow("other, nothing said") << FailureCause{Kind::other, {}} << QString() << QString();
}

void TestFailureText::plainWords()
{
    QFETCH(FailureCause, cause);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    for (const char* language : {"en", "zh_CN"}) {
        QTranslator translator;
        // QVERIFY on the load makes a missing or unreadable .qm file fail the row, instead of
        // comparing against untranslated source text.
        QVERIFY(translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_") +
                                language + QStringLiteral(".qm")));
        // The translator is installed only for this one call and removed before the next language
        // loads, so the two languages never stack. QCoreApplication asks the most recently
        // installed translator first, so a leftover one could answer for the other language.
        QCoreApplication::installTranslator(&translator);
        // The text is produced while only this language's translator is installed, so
        // FailureText::of has to translate at the moment it is called.
        const QString words = FailureText::of(cause);
        QCoreApplication::removeTranslator(&translator);
        // Chooses the expected column by the language just tried.
        QCOMPARE(words, QLatin1String(language) == QLatin1String("en") ? english : chinese);
    }
}

// withCause puts a blank line ("\n\n") between the message and the cause's text. With an empty
// cause the message comes back unchanged, with no trailing separator.
void TestFailureText::joinsTheMessage()
{
    QCOMPARE(withCause("The edit could not be saved. The photo is unchanged.",
                       FailureCause::fromErrno(ENOSPC)),
             QStringLiteral("The edit could not be saved. The photo is unchanged.\n\nThe disk "
                            "is full."));
    QCOMPARE(withCause("The edit could not be saved.", {}),
             QStringLiteral("The edit could not be saved."));
}

void TestFailureText::alertLeavesItsCallerAtOnce()
{
    // Allocated on the heap because the timer deletes it; a stack object would then be destroyed
    // twice.
    auto* window = new QWidget;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The window goes while its alert is up. An alert that ran an event loop of its own would
    // be deleted under its caller's feet here.
    QTimer::singleShot(50, [window] { delete window; });
    showAlert(QT_TRANSLATE_NOOP("Alert", "Change Not Saved"),
              QT_TRANSLATE_NOOP("Alert", "The change to the tags or the rating could not be saved "
                                         "in the library database. What is shown is what the "
                                         "database holds."),
              window);
    // The alert is found as a child of the window that was passed in. Because it is a child,
    // deleting the window also deletes the alert.
    QPointer<QMessageBox> alert = window->findChild<QMessageBox*>();
    QVERIFY(alert);
    QVERIFY(alert->isVisible());
    // The alert is application-modal rather than window-modal, so it blocks input to every window,
    // which the next test checks with a second window.
    QCOMPARE(alert->windowModality(), Qt::ApplicationModal);
    // The first argument to showAlert becomes the message box's main text.
    QCOMPARE(alert->text(), QStringLiteral("Change Not Saved"));
    // QTRY_VERIFY spins the event loop until the 50 ms timer has fired. The QPointer turns null
    // once the window's deletion takes the alert with it.
    QTRY_VERIFY(!alert);
}

void TestFailureText::alertBlocksEveryWindow()
{
    // Two windows of the program: an alert over the first keeps clicks from the second too.
    QWidget first;
    QWidget second;
    // The button is placed at the second window's origin, so its geometry centre is also a point
    // in that window's coordinates, which is what mouseClick on the window handle expects.
    auto* button = new QPushButton(QStringLiteral("Other"), &second);
    button->resize(120, 40);
    int clicks = 0;
    // The lambda holds clicks by reference; clicks lives on the stack for the whole test, and the
    // connection is tied to this.
    connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    first.show();
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    // Clicks reach the second window while no alert is up.
    QTest::mouseClick(second.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    // The click is delivered through the event loop, so the count is waited for rather than read
    // at once.
    QTRY_COMPARE(clicks, 1);

    // The strings are marked for extraction in the "Alert" context but are passed on as source
    // text.
    showAlert(QT_TRANSLATE_NOOP("Alert", "恢复失败"),
              QT_TRANSLATE_NOOP("Alert", "无法从备份恢复原图，请检查备份文件是否存在。"), &first);
    QPointer<QMessageBox> alert = first.findChild<QMessageBox*>();
    QVERIFY(alert);
    QTRY_VERIFY(alert->isVisible());
    // Confirms that the alert is the top of the application's modal stack.
    QCOMPARE(QApplication::activeModalWidget(), alert.data());
    QTest::mouseClick(second.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    // A blocked click cannot be waited for, so a fixed wait gives it time to arrive; the unchanged
    // count shows it never reached the button.
    QTest::qWait(50);
    QCOMPARE(clicks, 1);

    // Once it is answered, the second window takes clicks again.
    alert->buttons().first()->click();
    QTRY_VERIFY(!alert);
    QTest::mouseClick(second.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    // The count reaches 2 only once the modal block has lifted.
    QTRY_COMPARE(clicks, 2);
}

QTEST_MAIN(TestFailureText)
#include "tst_failuretext.moc"
