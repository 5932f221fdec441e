/*
 * Checks the English and Chinese translation sources (.ts XML) in two ways. First, every message
 * has a finished, non-empty translation in the right script that the compiled translator also
 * returns. Second, the set of messages matches exactly what lupdate extracts from the code at test
 * time. readMessages() turns a .ts file into Message records, messagesInCode() runs lupdate into a
 * scratch file and parses that, and keyOf() pairs context and source so that both lists can be
 * compared as sets.
 */
#include "platform/Paths.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// One message of a translation source.
struct Message {
    // The text of the <name> element of the enclosing context.
    QString context;
    QString source;
    QStringList translations; // one, or one per plural form
    QString type;             // "unfinished", "vanished", "obsolete" or empty
    // Set from numerus="yes"; the forms are then read from the <numerusform> elements.
    bool numerus = false;
};

// Streams the XML: a <name> sets the context for the messages that follow, a <message> start tag
// begins a record carrying it, and the </message> end tag appends the record. If the file cannot
// be opened, error is set and the list is empty; on a parse error, the messages read so far are
// returned with error set.
QList<Message> readMessages(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QList<Message> messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        // A message is appended only at its end tag, once its source and translations have been
        // read.
        if (!xml.isStartElement()) {
            if (xml.isEndElement() && xml.name() == QLatin1String("message"))
                messages.append(current);
            continue;
        }
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            current = Message{context, {}, {}, {}, false};
            current.numerus = xml.attributes().value("numerus") == QLatin1String("yes");
        } else if (xml.name() == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            current.type = xml.attributes().value("type").toString();
            // A plural message's translation element holds <numerusform> children, so its forms
            // are taken from those instead of its text.
            if (!current.numerus)
                current.translations << xml.readElementText();
        } else if (xml.name() == QLatin1String("numerusform")) {
            current.translations << xml.readElementText();
        }
    }
    // The error is reported after the loop, and the messages parsed before it are kept.
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// Compares a single UTF-16 unit against the Unicode blocks from CJK Radicals to the Unified
// Ideographs, the Compatibility Ideographs, and the Halfwidth and Fullwidth Forms, which include
// fullwidth punctuation.
bool isCjk(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFF00 && u <= 0xFFEF);
}

bool hasCjk(const QString& text)
{
    return std::any_of(text.begin(), text.end(), isCjk);
}

// English words a Chinese text may keep: names of programs and formats, and units.
bool hasEnglishWord(const QString& text)
{
    static const QStringList kept{"Orvanta", "Photoshop", "Adobe", "Creative", "Cloud", "JPEG",
                                  "ISO",     "AI",        "EXIF",  "MB",       "GB",    "KB",
                                  "fps",     "f",         "s",     "HTTP"};
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    QString stripped = text;
    // Placeholders such as %n, %1 and %L1 are removed first, so only the text around them is
    // checked. A word of two or more letters that is not in kept makes the text fail: "导出 JPEG"
    // passes, "导出 file" does not.
    stripped.remove(QRegularExpression(QStringLiteral("%(n|L?\\d+)")));
    for (auto it = word.globalMatch(stripped); it.hasNext();)
        if (!kept.contains(it.next().captured()))
            return true;
    return false;
}

QString keyOf(const Message& message)
{
    // The newline separates context and source, so the same source in two contexts gives two keys.
    return message.context + QLatin1Char('\n') + message.source;
}

// The tracked sources are not rewritten by the build, so lupdate runs here into a scratch
// file: what it finds in the code is what the tracked sources must hold, no more, no less.
QList<Message> messagesInCode(const QTemporaryDir& scratch, QString* error)
{
    const QString fresh = scratch.filePath(QStringLiteral("fresh.ts"));
    QProcess lupdate;
    // lupdate runs from the source directory and takes its file list from the "@" list file; with
    // "-locations none", only messages are written.
    lupdate.setWorkingDirectory(QStringLiteral(ORV_SOURCE_DIR));
    lupdate.start(QStringLiteral(ORV_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   QStringLiteral("@" ORV_TRANSLATED_SOURCES), QStringLiteral("-ts"), fresh});
    // A run that does not finish within 120 s, or exits nonzero, reports its error text and
    // standard error, and no messages are returned.
    if (!lupdate.waitForFinished(120000) || lupdate.exitCode() != 0) {
        *error = QStringLiteral("lupdate failed: ") + lupdate.errorString() +
                 QString::fromLocal8Bit(lupdate.readAllStandardError());
        return {};
    }
    return readMessages(fresh, error);
}

} // namespace

class tst_Translations : public QObject {
    Q_OBJECT

private slots:
    void everyTextHasAFinishedTranslation_data();
    void everyTextHasAFinishedTranslation();
    void theSourcesHoldExactlyTheTextsOfTheCode_data();
    void theSourcesHoldExactlyTheTextsOfTheCode();
};

// The same two languages feed both tests.
void tst_Translations::everyTextHasAFinishedTranslation_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Chinese") << "zh_CN";
}

void tst_Translations::everyTextHasAFinishedTranslation()
{
    QFETCH(QString, language);
    QString error;
    const QList<Message> messages = readMessages(
        QStringLiteral(ORV_SOURCE_DIR "/resources/translations/orvanta_%1.ts").arg(language),
        &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // A floor that fails on an empty or misparsed file instead of passing with nothing to check.
    QVERIFY2(messages.size() > 50, "the translation sources hold the texts of the code");

    QTranslator translator;
    // Loads the compiled file from the resource directory, to see that each message reaches it.
    QVERIFY(translator.load(QStringLiteral("orvanta_") + language,
                            orv::resourceDirectory() + QStringLiteral("/translations")));

    QStringList problems;
    for (const Message& message : messages) {
        const QString where =
            message.context + QStringLiteral(" \"") + message.source + QStringLiteral("\": ");
        // Any type (unfinished, vanished or obsolete) counts as a problem, and the message is not
        // checked further.
        if (!message.type.isEmpty()) {
            problems << where + message.type;
            continue;
        }
        // A plural message is looked up with n = 2 so that a plural form is chosen, any other
        // message with n = -1; an empty result means that the message is not in the compiled file.
        const QString shown = translator.translate(message.context.toUtf8().constData(),
                                                   message.source.toUtf8().constData(), nullptr,
                                                   message.numerus ? 2 : -1);
        if (shown.isEmpty())
            problems << where + QStringLiteral("not in the compiled file");
        // Each form is checked on its own, and the else-if chain reports at most one problem per
        // form.
        for (const QString& text : message.translations) {
            if (text.trimmed().isEmpty())
                problems << where + QStringLiteral("empty");
            else if (language == QLatin1String("en") && hasCjk(text))
                problems << where + QStringLiteral("Chinese in English: ") + text;
            else if (language == QLatin1String("zh_CN") && hasEnglishWord(text))
                problems << where + QStringLiteral("English in Chinese: ") + text;
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_Translations)
#include "tst_translations.moc"

void tst_Translations::theSourcesHoldExactlyTheTextsOfTheCode_data()
{
    everyTextHasAFinishedTranslation_data();
}

// Only keys are compared here: the problem list gets the messages of the code missing from the
// tracked file, and the tracked messages the code no longer has.
void tst_Translations::theSourcesHoldExactlyTheTextsOfTheCode()
{
    QFETCH(QString, language);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QString error;
    const QList<Message> inCode = messagesInCode(scratch, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(inCode.size() > 50, "lupdate found the texts of the code");
    const QList<Message> tracked = readMessages(
        QStringLiteral(ORV_SOURCE_DIR "/resources/translations/orvanta_%1.ts").arg(language),
        &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QSet<QString> trackedKeys;
    for (const Message& message : tracked)
        trackedKeys.insert(keyOf(message));
    QSet<QString> codeKeys;
    QStringList problems;
    for (const Message& message : inCode) {
        codeKeys.insert(keyOf(message));
        if (!trackedKeys.contains(keyOf(message)))
            problems << message.context + QStringLiteral(" \"") + message.source +
                            QStringLiteral("\": missing (run make translations)");
    }
    for (const Message& message : tracked)
        if (!codeKeys.contains(keyOf(message)))
            problems << message.context + QStringLiteral(" \"") + message.source +
                            QStringLiteral("\": no longer in the code (run make translations)");
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
}
