/*
 * Tests TokenizerService, which picks a mode from its vocabulary. With "[CLS]" and "[SEP]" present
 * it uses Chinese-CLIP mode, which splits text by longest vocabulary match. Otherwise it uses CLIP
 * mode, which splits lower-cased words into pieces with space-prefix and end-of-word forms. The
 * tests cover where the vocabulary is loaded from, including the built-in fallback, tokenizing in
 * each mode, and convertToIds. convertToIds adds start and end ids, maps tokens, pads to a length
 * with a mask and cuts long input. Vocabularies are built inline, or written into a
 * ResourceSandbox before the tokenizer is constructed.
 */
#include "common/EngineFixtures.h"
#include "common/LogCapture.h"
#include "engine/tokenizer/TokenizerService.h"

#include <QtTest>

using Language = TokenizerService::Language;
using Mode = TokenizerService::Mode;

Q_DECLARE_METATYPE(TokenizerService::VocabMap)
Q_DECLARE_METATYPE(std::vector<int32_t>)

namespace {

// Gives keys consecutive ids from firstId, e.g. {"a", "b"} becomes a=1000, b=1001. These stay
// clear of the special ids 0 and 100–102 that chineseVocab adds.
TokenizerService::VocabMap vocabOf(const QStringList& keys, int32_t firstId = 1000)
{
    TokenizerService::VocabMap vocab;
    for (const QString& key : keys)
        vocab.insert(key, firstId++);
    return vocab;
}

// The four special entries put the tokenizer in Chinese-CLIP mode and give padding (0) and unknown
// tokens (100) ids of their own.
TokenizerService::VocabMap chineseVocab(const QStringList& keys)
{
    TokenizerService::VocabMap vocab = vocabOf(keys);
    vocab.insert(QStringLiteral("[CLS]"), 101);
    vocab.insert(QStringLiteral("[SEP]"), 102);
    vocab.insert(QStringLiteral("[PAD]"), 0);
    vocab.insert(QStringLiteral("[UNK]"), 100);
    return vocab;
}

// resize fills with pad, e.g. padded({101, 4344, 102}, 77) gives three ids followed by 74 zeros.
std::vector<int32_t> padded(std::vector<int32_t> values, int length, int32_t pad = 0)
{
    values.resize(length, pad);
    return values;
}

} // namespace

class TestTokenizerService : public QObject {
    Q_OBJECT

private slots:
    void bundledChineseVocabulary()
    {
        ResourceSandbox resources;
        // Only whole-number entries that fit an id are kept. "text", "fraction" and "big" are
        // dropped, leaving [CLS], [SEP] and 猫, so the log reports 3 tokens.
        QVERIFY(resources.writeVocabulary("chinese_vocab.json", {{"[CLS]", 101},
                                                                 {"[SEP]", 102},
                                                                 {"猫", 4344},
                                                                 {"text", "7"},
                                                                 {"fraction", 1.5},
                                                                 {"big", 3e10}}));
        LogCapture log;
        TokenizerService tokenizer(Language::Chinese);
        QCOMPARE(log.lines(),
                 QStringList({"✅ 成功从Bundle加载中文词汇表 chinese_vocab.json，共 3 个token",
                              "🧠 Tokenizer mode: Chinese-CLIP"}));
        QCOMPARE(tokenizer.mode(), Mode::chineseClip);
        QVERIFY(tokenizer.openaiTokenSet().isEmpty());
        // In Chinese-CLIP mode, the CLIP fields keep their empty set and a maximum length of 1.
        QCOMPARE(tokenizer.openaiMaxTokenLength(), 1);
    }

    void bundledOpenAIVocabulary()
    {
        ResourceSandbox resources;
        QVERIFY(resources.writeVocabulary("vocab.json",
                                          {{"a</w>", 1}, {"Ġcat", 2}, {"photo</w>", 3}, {"x", 4}}));
        LogCapture log;
        TokenizerService tokenizer(Language::Other);
        QCOMPARE(log.lines().first(), "✅ 成功从Bundle加载词汇表 vocab.json，共 4 个token");
        QCOMPARE(log.lines().last(), "🧠 Tokenizer mode: OpenAI-CLIP");
        QCOMPARE(tokenizer.mode(), Mode::openaiClip);
        // "Ġcat" sets the space-prefix flag and the "</w>" keys set the end-of-word flag. The
        // longest key, "photo</w>", has 9 characters, which gives the maximum of 9.
        QVERIFY(tokenizer.openaiHasSpacePrefix());
        QVERIFY(tokenizer.openaiHasEndOfWordSuffix());
        QCOMPARE(tokenizer.openaiMaxTokenLength(), 9);
        QCOMPARE(tokenizer.openaiTokenSet().size(), 4);
    }

    void emptyVocabularyIsAccepted()
    {
        ResourceSandbox resources;
        // "{}" is accepted with zero tokens. Without [CLS] and [SEP] the mode is CLIP, and
        // tokenizing yields nothing.
        QVERIFY(resources.writeFile("vocab.json", "{}"));
        LogCapture log;
        TokenizerService tokenizer(Language::Other);
        QCOMPARE(log.lines().first(), "✅ 成功从Bundle加载词汇表 vocab.json，共 0 个token");
        QCOMPARE(tokenizer.mode(), Mode::openaiClip);
        QVERIFY(tokenizer.openaiTokenSet().isEmpty());
        QCOMPARE(tokenizer.openaiMaxTokenLength(), 1);
        QVERIFY(tokenizer.tokenizeOpenAI("anything at all").isEmpty());
    }

    // Whatever the language, the last resort is the built-in vocabulary, and since it holds
    // "[CLS]" and "[SEP]" the tokenizer is then in the Chinese-CLIP mode.
    void fallsBackWhenNoVocabularyIsFound_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("language");
        const QByteArray cls = R"({"[CLS]": 101, "[SEP]": 102})";
        // An empty file name means nothing is written, so no vocabulary exists at all.
        QTest::newRow("no Chinese vocabulary")
            << QString() << QByteArray() << int(Language::Chinese);
        QTest::newRow("not JSON") << "chinese_vocab.json" << QByteArray("{oops")
                                  << int(Language::Chinese);
        // A CLIP-style vocab.json does not serve the Chinese language, which looks only for its
        // own file.
        QTest::newRow("other language's file only")
            << "vocab.json" << QByteArray(R"({"a</w>": 1})") << int(Language::Chinese);
        QTest::newRow("no CLIP vocabulary") << QString() << QByteArray() << int(Language::Other);
        QTest::newRow("array at the top")
            << "vocab.json" << QByteArray("[1, 2]") << int(Language::Other);
        // The reverse case: a Chinese file does not serve another language, even though it holds
        // the markers.
        QTest::newRow("Chinese file only") << "chinese_vocab.json" << cls << int(Language::Other);
    }
    void fallsBackWhenNoVocabularyIsFound()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(int, language);
        ResourceSandbox resources;
        if (!file.isEmpty())
            QVERIFY(resources.writeFile(file, content));
        LogCapture log;
        TokenizerService tokenizer(static_cast<Language>(language));
        QCOMPARE(log.lines(),
                 QStringList({"⚠️ "
                              "未找到词汇表，使用基础词汇表（搜索质量可能受影响）。请将 "
                              "`Orvanta/chinese_vocab.json` 或 "
                              "`Orvanta/vocab.json` 加入目标资源。",
                              "🧠 Tokenizer mode: Chinese-CLIP"}));
        // The fallback holds 16 entries, equal to builtInVocabulary(); 猫 maps to 4344 there.
        QCOMPARE(tokenizer.vocabMap().size(), 16);
        QCOMPARE(tokenizer.vocabMap(), TokenizerService::builtInVocabulary());
        QCOMPARE(tokenizer.mode(), Mode::chineseClip);
        QVERIFY(tokenizer.openaiTokenSet().isEmpty());
        QCOMPARE(tokenizer.openaiMaxTokenLength(), 1);
        QVERIFY(!tokenizer.openaiHasSpacePrefix());
        QVERIFY(!tokenizer.openaiHasEndOfWordSuffix());
        QCOMPARE(tokenizer.convertToIds(tokenizer.tokenizeChinese("猫"), 77).first,
                 padded({101, 4344, 102}, 77));
    }

    void developmentPathsInOrder()
    {
        ResourceSandbox resources;
        // The resource folder sits two levels down so that "../" and "../../" stay inside
        // the sandbox.
        const QString inner = resources.path("a/b");
        QDir().mkpath(inner);
        orv::setResourceDirectory(inner);
        QVERIFY(resources.writeVocabulary("vocab.json", {{"far</w>", 1}}));
        // This file is not JSON, and it does not stop the search from reaching the valid
        // vocab.json at the sandbox root.
        QVERIFY(resources.writeFile("a/vocab.json", "not json"));
        {
            LogCapture log;
            TokenizerService tokenizer(Language::Other);
            QCOMPARE(log.lines().first(), "✅ 成功从开发路径加载词汇表：" +
                                              resources.path("vocab.json") + "，共 1 个token");
        }
        // Once a vocabulary sits under the resource directory itself, it is loaded in place of the
        // root file, as its count of 2 shows.
        QVERIFY(resources.writeVocabulary("a/b/Orvanta/vocab.json", {{"near</w>", 1}, {"b", 2}}));
        LogCapture log;
        TokenizerService tokenizer(Language::Other);
        QCOMPARE(log.lines().first(), "✅ 成功从开发路径加载词汇表：" +
                                          resources.path("a/b/Orvanta/vocab.json") +
                                          "，共 2 个token");
    }

    void tokenizeChinese_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        // "小猫" is taken whole rather than as "小" followed by "猫".
        QTest::newRow("longest match")
            << QStringList{"猫", "小猫"} << "小猫" << QStringList{"[CLS]", "小猫", "[SEP]"};
        QTest::newRow("single characters")
            << QStringList{"猫", "小"} << "小猫" << QStringList{"[CLS]", "小", "猫", "[SEP]"};
        // "abc" wins at the start. "d", absent from the vocabulary, stays as a token of its own.
        QTest::newRow("longer key past a miss")
            << QStringList{"a", "abc"} << "abcd" << QStringList{"[CLS]", "abc", "d", "[SEP]"};
        QTest::newRow("whitespace dropped") << QStringList{"a", "b"} << "a b\n"
                                            << QStringList{"[CLS]", "a", "b", "[SEP]"};
        QTest::newRow("whitespace key kept")
            << QStringList{"a", " "} << "a a" << QStringList{"[CLS]", "a", " ", "a", "[SEP]"};
        // The five-character key is never matched, so the text splits into single characters.
        QTest::newRow("five characters never match")
            << QStringList{"abcde", "a"} << "abcde"
            << QStringList{"[CLS]", "a", "b", "c", "d", "e", "[SEP]"};
        QTest::newRow("not lower-cased")
            << QStringList{"a"} << "A" << QStringList{"[CLS]", "A", "[SEP]"};
        // A letter with a combining accent stays one token, even though no key matches it.
        QTest::newRow("grapheme cluster")
            << QStringList{} << "e\u0301" << QStringList{"[CLS]", "e\u0301", "[SEP]"};
        // Empty text still yields the two markers.
        QTest::newRow("empty") << QStringList{} << "" << QStringList{"[CLS]", "[SEP]"};
    }
    void tokenizeChinese()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        TokenizerService tokenizer(chineseVocab(keys));
        QCOMPARE(tokenizer.tokenizeChinese(text), tokens);
        // With a Chinese vocabulary, the CLIP tokenizer returns nothing.
        QVERIFY(tokenizer.tokenizeOpenAI(text).isEmpty());
    }

    void chineseIdsWithBuiltInVocabulary()
    {
        TokenizerService tokenizer(TokenizerService::builtInVocabulary());
        const auto [ids, mask] = tokenizer.convertToIds(tokenizer.tokenizeChinese("猫"), 77);
        QCOMPARE(ids, padded({101, 4344, 102}, 77));
        QCOMPARE(mask, padded({1, 1, 1}, 77));

        // "x" is not in the built-in vocabulary and maps to the [UNK] id, 100.
        const auto [unknownIds, unknownMask] =
            tokenizer.convertToIds(tokenizer.tokenizeChinese("猫x"), 77);
        QCOMPARE(unknownIds, padded({101, 4344, 100, 102}, 77));
    }

    // Without [PAD] and [UNK] entries, the unknown "b" and the padding both become 0. The mask
    // still marks all four real places, including the unknown one.
    void chineseIdsWithoutSpecialEntries()
    {
        TokenizerService::VocabMap vocab{{"[CLS]", 5}, {"[SEP]", 6}, {"a", 7}};
        TokenizerService tokenizer(vocab);
        const auto [ids, mask] = tokenizer.convertToIds(tokenizer.tokenizeChinese("ab"), 6);
        QCOMPARE(ids, (std::vector<int32_t>{5, 7, 0, 6, 0, 0}));
        QCOMPARE(mask, (std::vector<int32_t>{1, 1, 1, 1, 0, 0}));
    }

    void tokenizeOpenAI_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        // "A Cat" is lower-cased. The first word takes its end-of-word form "a</w>" and the second
        // its prefix form "Ġcat".
        const QStringList forms{"a</w>", "Ġcat", "cat</w>"};
        QTest::newRow("word forms") << forms << "A Cat" << QStringList{"a</w>", "Ġcat"};
        QTest::newRow("leading space gives the first word its prefix form")
            << QStringList{"Ġcat", "cat</w>"} << " cat" << QStringList{"Ġcat"};
        QTest::newRow("first word has no prefix form")
            << QStringList{"Ġcat", "cat</w>"} << "cat" << QStringList{"cat</w>"};
        // "Ġcat</w>" is never used because a word takes one form or the other. So "cat" splits
        // into "ca" and "t</w>", and "x", which matches no piece, is dropped.
        QTest::newRow("forms never combine")
            << QStringList{"Ġcat</w>", "ca", "t</w>"} << "x cat" << QStringList{"ca", "t</w>"};
        // "z" matches no piece and is dropped, while the pieces around it are kept.
        QTest::newRow("uncovered scalars dropped")
            << QStringList{"ab", "c</w>"} << "abzc" << QStringList{"ab", "c</w>"};
        // The longest matching piece is taken first, so "photo</w>" wins over "p" and "ph".
        QTest::newRow("longest piece first")
            << QStringList{"p", "ph", "photo</w>", "o</w>"} << "photo" << QStringList{"photo</w>"};
        QTest::newRow("all whitespace") << forms << " \t\n " << QStringList{};
        QTest::newRow("empty") << forms << "" << QStringList{};
    }
    void tokenizeOpenAI()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        TokenizerService tokenizer(vocabOf(keys));
        QCOMPARE(tokenizer.mode(), Mode::openaiClip);
        QCOMPARE(tokenizer.tokenizeOpenAI(text), tokens);
        QVERIFY(tokenizer.tokenizeChinese(text).isEmpty());
    }

    void openAIIds()
    {
        // In CLIP mode, tokens are wrapped in the start id 49406 and the end id 49407.
        TokenizerService tokenizer(
            {{"a</w>", 320}, {"Ġcat", 2368}, {"cat</w>", 2369}, {"dog", 1929}});
        const auto [ids, mask] = tokenizer.convertToIds(tokenizer.tokenizeOpenAI("A Cat"), 77);
        QCOMPARE(ids, padded({49406, 320, 2368, 49407}, 77));
        QCOMPARE(mask, padded({1, 1, 1, 1}, 77));

        const auto [emptyIds, emptyMask] = tokenizer.convertToIds({}, 77);
        QCOMPARE(emptyIds, padded({49406, 49407}, 77));
        QCOMPARE(emptyMask, padded({1, 1}, 77));

        // A prefix form missing from the vocabulary falls back to the bare token; a token
        // missing both ways is left out.
        const auto [fallback, fallbackMask] = tokenizer.convertToIds({"ĠĠdog", "unknown"}, 77);
        QCOMPARE(fallback, padded({49406, 1929, 49407}, 77));
    }

    // A text longer than the encoder's window is cut at 77 ids. The CLIP encoder reads the
    // text at its end id, which therefore keeps the last place; the Chinese-CLIP encoder reads
    // the first place, and its text ends where it is cut.
    void longTextsAreCut_data()
    {
        QTest::addColumn<TokenizerService::VocabMap>("vocab");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<std::vector<int32_t>>("ids");
        const TokenizerService::VocabMap chinese = TokenizerService::builtInVocabulary();
        // Builds [CLS], then n copies of 猫, then [SEP]: n+2 tokens in all.
        const auto chineseText = [](int characters) {
            return QStringList{"[CLS]"} + QStringList(characters, "猫") + QStringList{"[SEP]"};
        };
        const auto chineseIds = [](int characters, bool closed) {
            std::vector<int32_t> ids{101};
            ids.insert(ids.end(), characters, 4344);
            if (closed)
                ids.push_back(102);
            return ids;
        };
        QTest::newRow("Chinese, 77 tokens fit exactly")
            << chinese << chineseText(75) << chineseIds(75, true);
        // Of 78 tokens only the first 77 are kept, so the last one kept is 猫, not [SEP].
        QTest::newRow("Chinese, 78 tokens lose the closing marker")
            << chinese << chineseText(76) << chineseIds(76, false);
        QTest::newRow("Chinese, 102 tokens are cut to the first 77")
            << chinese << chineseText(100) << chineseIds(76, false);

        const TokenizerService::VocabMap openai{{"x</w>", 87}};
        // Builds the start id, n copies of 87 and the end id: n+2 ids in all.
        const auto openaiIds = [](int tokens) {
            std::vector<int32_t> ids{49406};
            ids.insert(ids.end(), tokens, 87);
            ids.push_back(49407);
            return ids;
        };
        QTest::newRow("CLIP, 75 tokens fit exactly")
            << openai << QStringList(75, "x</w>") << openaiIds(75);
        // 76 tokens are cut to 75, so the end id still fits in the 77th place.
        QTest::newRow("CLIP, 76 tokens are cut to 75 before the end id")
            << openai << QStringList(76, "x</w>") << openaiIds(75);
        QTest::newRow("CLIP, 200 tokens are cut to 75 before the end id")
            << openai << QStringList(200, "x</w>") << openaiIds(75);
    }
    void longTextsAreCut()
    {
        QFETCH(TokenizerService::VocabMap, vocab);
        QFETCH(QStringList, tokens);
        QFETCH(std::vector<int32_t>, ids);
        TokenizerService tokenizer(vocab);
        const auto [cut, mask] = tokenizer.convertToIds(tokens, 77);
        QCOMPARE(cut, ids);
        // Every case fills all 77 places, so the mask is all ones.
        QCOMPARE(mask, std::vector<int32_t>(77, 1));
    }

    void shortMaximumLengths()
    {
        TokenizerService openai({{"x</w>", 87}});
        // A maximum of 0 gives no ids. A maximum of 1 keeps only the start id in both modes.
        QCOMPARE(openai.convertToIds({"x</w>"}, 0).first, std::vector<int32_t>{});
        QCOMPARE(openai.convertToIds({"x</w>"}, 1).first, std::vector<int32_t>{49406});
        TokenizerService chinese(TokenizerService::builtInVocabulary());
        QCOMPARE(chinese.convertToIds({"[CLS]", "猫", "[SEP]"}, 1).first,
                 std::vector<int32_t>{101});
    }
};

QTEST_GUILESS_MAIN(TestTokenizerService)
#include "tst_tokenizerservice.moc"
