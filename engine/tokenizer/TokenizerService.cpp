/*
 * Turns query text into token strings, then into fixed-length id and mask arrays, in one of two
 * modes fixed by the vocabulary at construction. With both [CLS] and [SEP] present, it takes the
 * longest vocabulary match of up to four graphemes and frames the tokens with those two. Otherwise
 * it lower-cases the text, splits it at whitespace and cuts each word into the longest known
 * pieces, trying space-prefixed and end-of-word forms first. shared() builds one instance per
 * language from a JSON vocabulary or a built-in table. After construction the methods only read
 * state, and each tokenize method returns nothing in the other mode.
 */
#include "engine/tokenizer/TokenizerService.h"

#include "platform/Console.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTextBoundaryFinder>
#include <cmath>
#include <limits>
#include <optional>

namespace {

const QString kCls = QStringLiteral("[CLS]");
const QString kSep = QStringLiteral("[SEP]");
const QString kPad = QStringLiteral("[PAD]");
const QString kUnk = QStringLiteral("[UNK]");
const QChar kSpacePrefix(0x0120); // "Ġ"
const QString kEndOfWord = QStringLiteral("</w>");
constexpr int kChineseMaxTokenLength = 4;

// The text split into user-perceived characters.
QStringList graphemes(const QString& text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            result.append(text.mid(start, end - start));
        start = end;
    }
    return result;
}

bool isWhitespace(char32_t scalar)
{
    // QChar::isSpace on a code point accepts Unicode separators, not only ASCII blanks.
    return QChar::isSpace(scalar);
}

// The vocabulary in a JSON file, or none when the file cannot be read or holds no object.
std::optional<TokenizerService::VocabMap> readVocabulary(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    TokenizerService::VocabMap vocabulary;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Non-numeric values are skipped one by one instead of rejecting the file. An object with
        // no usable entry still yields an empty vocabulary, not std::nullopt.
        if (!it.value().isDouble())
            continue;
        const double id = it.value().toDouble();
        // Only whole numbers within int32_t are kept, so 3.5 or 3e10 are dropped before the cast,
        // which would be undefined for out-of-range values.
        if (std::floor(id) != id || id < std::numeric_limits<int32_t>::min() ||
            id > std::numeric_limits<int32_t>::max())
            continue;
        vocabulary.insert(it.key(), static_cast<int32_t>(id));
    }
    return vocabulary;
}

} // namespace

// Every language other than Chinese shares the second instance.
TokenizerService& TokenizerService::shared(Language language)
{
    // Function-local statics are made once even when several threads ask at once.
    if (language == Language::Chinese) {
        static TokenizerService chinese(Language::Chinese);
        return chinese;
    }
    static TokenizerService other(Language::Other);
    return other;
}

TokenizerService::TokenizerService(Language language) : TokenizerService(loadVocabulary(language))
{
}

TokenizerService::TokenizerService(VocabMap vocabulary) : m_vocabMap(std::move(vocabulary))
{
    // Only a vocabulary holding both [CLS] and [SEP] selects chineseClip. The built-in table holds
    // both, so a Language::Other instance that finds no file also runs in chineseClip mode, while
    // an empty JSON object yields openaiClip.
    m_mode = !m_vocabMap.isEmpty() && m_vocabMap.contains(kCls) && m_vocabMap.contains(kSep)
                 ? Mode::chineseClip
                 : Mode::openaiClip;
    orv::logLine(QStringLiteral("🧠 Tokenizer mode: ") + (m_mode == Mode::chineseClip
                                                                ? QStringLiteral("Chinese-CLIP")
                                                                : QStringLiteral("OpenAI-CLIP")));
    // Runs after the mode is set, since it does nothing outside openaiClip.
    deriveFields();
}

void TokenizerService::deriveFields()
{
    if (m_mode != Mode::openaiClip)
        return;
    m_openaiMaxTokenLength = 0;
    for (auto it = m_vocabMap.cbegin(); it != m_vocabMap.cend(); ++it) {
        const QString& key = it.key();
        m_openaiTokenSet.insert(key);
        // The length is counted in graphemes and caps the piece length tokenizeOpenAI tries, so no
        // longer piece is ever looked up.
        m_openaiMaxTokenLength = std::max(m_openaiMaxTokenLength, int(graphemes(key).size()));
        m_openaiHasSpacePrefix = m_openaiHasSpacePrefix || key.startsWith(kSpacePrefix);
        m_openaiHasEndOfWordSuffix = m_openaiHasEndOfWordSuffix || key.endsWith(kEndOfWord);
    }
    // Keeps the cap at least 1, so single scalars are still tried for an empty vocabulary.
    if (m_openaiMaxTokenLength == 0)
        m_openaiMaxTokenLength = 1;
}

// The fallback when no file loads: the special tokens plus a handful of single characters, enough
// for chineseClip to run.
TokenizerService::VocabMap TokenizerService::builtInVocabulary()
{
    return {
        {QStringLiteral("[CLS]"), 101},  {QStringLiteral("[SEP]"), 102},
        {QStringLiteral("[PAD]"), 0},    {QStringLiteral("[UNK]"), 100},
        {QStringLiteral("[MASK]"), 103}, {QStringLiteral("柠"), 3387},
        {QStringLiteral("檬"), 3597},    {QStringLiteral("猫"), 4344},
        {QStringLiteral("狗"), 4318},    {QStringLiteral("人"), 782},
        {QStringLiteral("风"), 7599},    {QStringLiteral("景"), 3250},
        {QStringLiteral("食"), 7608},    {QStringLiteral("物"), 4289},
        {QStringLiteral("水"), 3717},    {QStringLiteral("果"), 3362},
    };
}

// The search order is the bundled file directly in the resource directory, then four paths
// relative to it; the first file that parses as a JSON object wins. With no resource directory,
// both steps are skipped. The language only picks the file name and the log text.
TokenizerService::VocabMap TokenizerService::loadVocabulary(Language language)
{
    const bool chinese = language == Language::Chinese;
    const QString fileName =
        chinese ? QStringLiteral("chinese_vocab.json") : QStringLiteral("vocab.json");
    const QString resources = orv::resourceDirectory();

    if (!resources.isEmpty()) {
        const QString bundled = QDir(resources).filePath(fileName);
        // A bundled file that exists but does not parse falls through to the development paths
        // rather than to the built-in table.
        if (QFileInfo(bundled).isFile()) {
            if (auto vocabulary = readVocabulary(bundled)) {
                orv::logLine(
                    (chinese
                         ? QStringLiteral("✅ 成功从Bundle加载中文词汇表 chinese_vocab.json，共 ")
                         : QStringLiteral("✅ 成功从Bundle加载词汇表 vocab.json，共 ")) +
                    QString::number(vocabulary->size()) + QStringLiteral(" 个token"));
                return *vocabulary;
            }
        }
        const QStringList developmentPaths = {QStringLiteral("Orvanta/") + fileName, fileName,
                                              QStringLiteral("../") + fileName,
                                              QStringLiteral("../../") + fileName};
        for (const QString& relative : developmentPaths) {
            const QString path = QDir(resources).filePath(relative);
            if (!QFileInfo::exists(path))
                continue;
            if (auto vocabulary = readVocabulary(path)) {
                orv::logLine(QStringLiteral("✅ 成功从开发路径加载词汇表：") +
                             QDir::cleanPath(path) + QStringLiteral("，共 ") +
                             QString::number(vocabulary->size()) + QStringLiteral(" 个token"));
                return *vocabulary;
            }
        }
    }
    orv::logLine(
        QStringLiteral("⚠️ "
                       "未找到词汇表，使用基础词汇表（搜索质量可能受影响）。请将 "
                       "`Orvanta/chinese_vocab.json` 或 `Orvanta/vocab.json` 加入目标资源。"));
    return builtInVocabulary();
}

// With the built-in table, "猫 狗x" gives [CLS], 猫, 狗, x, [SEP]. The space is dropped as
// whitespace-only, and the unknown x is kept as text, to become the [UNK] id in convertChinese.
QStringList TokenizerService::tokenizeChinese(const QString& text) const
{
    if (m_mode != Mode::chineseClip)
        return {};
    const QStringList characters = graphemes(text);
    QStringList tokens{kCls};
    qsizetype position = 0;
    while (position < characters.size()) {
        const qsizetype available =
            std::min<qsizetype>(characters.size() - position, kChineseMaxTokenLength);
        QString best;
        qsizetype bestLength = 0;
        QString candidate;
        for (qsizetype k = 1; k <= available; ++k) {
            candidate += characters[position + k - 1];
            // Prefixes grow one grapheme at a time, and the longest one in the vocabulary wins
            // even when shorter ones are absent. For example, a two-character word is taken whole
            // even though its first character is not in the table.
            if (k > bestLength && m_vocabMap.contains(candidate)) {
                best = candidate;
                bestLength = k;
            }
        }
        if (bestLength > 0) {
            tokens.append(best);
            position += bestLength;
            continue;
        }
        const QString& character = characters[position];
        bool onlyWhitespace = true;
        // A grapheme is dropped only when all its code points are whitespace; a whitespace
        // grapheme that is in the vocabulary was already taken above.
        for (char32_t scalar : character.toUcs4())
            onlyWhitespace = onlyWhitespace && isWhitespace(scalar);
        if (!onlyWhitespace)
            tokens.append(character);
        ++position;
    }
    tokens.append(kSep);
    return tokens;
}

// With the token set {"Ġhel", "lo</w>"}, which makes the cap 6, "X hello" gives Ġhel then lo</w>.
// x matches no form and is skipped; "hello" fails at lengths 5 and 4, takes Ġhel at 3, then "lo"
// as the word's last piece takes the end-of-word form.
QStringList TokenizerService::tokenizeOpenAI(const QString& text) const
{
    if (m_mode != Mode::openaiClip)
        return {};
    const QList<uint> scalars = text.toLower().toUcs4();
    QStringList tokens;
    qsizetype index = 0;
    const qsizetype count = scalars.size();
    while (index < count) {
        if (isWhitespace(scalars[index])) {
            ++index;
            continue;
        }
        const qsizetype wordStart = index;
        while (index < count && !isWhitespace(scalars[index]))
            ++index;
        const qsizetype wordLength = index - wordStart;

        qsizetype p = 0;
        while (p < wordLength) {
            bool matched = false;
            for (qsizetype k = std::min<qsizetype>(wordLength - p, m_openaiMaxTokenLength); k >= 1;
                 --k) {
                const QString piece = QString::fromUcs4(
                    reinterpret_cast<const char32_t*>(scalars.constData() + wordStart + p), k);
                QStringList candidates;
                // The space-prefixed form is tried only for a word's first piece, and only when
                // the word does not start at the text's first scalar, so leading whitespace also
                // earns the prefix.
                if (wordStart > 0 && p == 0 && m_openaiHasSpacePrefix)
                    candidates.append(kSpacePrefix + piece);
                // The end-of-word form applies only to the piece that ends the word; the bare form
                // is tried last.
                if (p + k == wordLength && m_openaiHasEndOfWordSuffix)
                    candidates.append(piece + kEndOfWord);
                candidates.append(piece);
                for (const QString& candidate : candidates) {
                    if (m_openaiTokenSet.contains(candidate)) {
                        tokens.append(candidate);
                        matched = true;
                        break;
                    }
                }
                if (matched) {
                    p += k;
                    break;
                }
            }
            // A scalar with no matching piece is dropped, not mapped to an unknown token.
            if (!matched)
                ++p;
        }
    }
    return tokens;
}

TokenizerService::Ids TokenizerService::convertToIds(const QStringList& tokens, int maxLength) const
{
    // A negative length counts as 0, which gives empty ids and mask in both modes.
    maxLength = std::max(maxLength, 0);
    return m_mode == Mode::chineseClip ? convertChinese(tokens, maxLength)
                                       : convertOpenAI(tokens, maxLength);
}

TokenizerService::Ids TokenizerService::convertChinese(const QStringList& tokens,
                                                       int maxLength) const
{
    // The encoder reads the text at "[CLS]", so a text that does not fit simply ends where it
    // is cut, without its "[SEP]".
    const QStringList kept = tokens.mid(0, maxLength);
    // Without [UNK] or [PAD] in the vocabulary, unknown tokens and padding both become id 0.
    const int32_t unknownId = m_vocabMap.value(kUnk, 0);
    // With the built-in table and maxLength 6, the tokens [CLS], 猫, x, [SEP] give ids 101, 4344,
    // 100, 102, 0, 0 and mask 1, 1, 1, 1, 0, 0.
    std::vector<int32_t> ids;
    std::vector<int32_t> mask;
    ids.reserve(maxLength);
    mask.reserve(maxLength);
    for (const QString& token : kept) {
        ids.push_back(m_vocabMap.value(token, unknownId));
        mask.push_back(1);
    }
    const int32_t padId = m_vocabMap.value(kPad, 0);
    while (int(ids.size()) < maxLength) {
        ids.push_back(padId);
        mask.push_back(0);
    }
    return {std::move(ids), std::move(mask)};
}

TokenizerService::Ids TokenizerService::convertOpenAI(const QStringList& tokens,
                                                      int maxLength) const
{
    // Tokens are looked up as given, then with leading space-prefix characters stripped; a token
    // found in neither form adds no id.
    std::vector<int32_t> ids{clipStartTokenId};
    for (const QString& token : tokens) {
        if (auto it = m_vocabMap.constFind(token); it != m_vocabMap.cend()) {
            ids.push_back(*it);
            continue;
        }
        qsizetype prefix = 0;
        while (prefix < token.size() && token[prefix] == kSpacePrefix)
            ++prefix;
        if (auto it = m_vocabMap.constFind(token.mid(prefix)); it != m_vocabMap.cend())
            ids.push_back(*it);
    }
    // The text encoder pools at the end marker, so it keeps the last place when the text
    // is too long.
    if (int(ids.size()) + 1 > maxLength && maxLength >= 2)
        ids.resize(maxLength - 1);
    // When the tokens and the end marker overflow, the ids were just cut to maxLength - 1, so the
    // end marker lands in the last place: with maxLength 4 and ids start, a, b, c, d, the result
    // is start, a, b, end.
    ids.push_back(clipEndTokenId);
    // For maxLength 1 the earlier cut is skipped, and this leaves only the start id; for 0 it
    // leaves nothing.
    if (int(ids.size()) > maxLength)
        ids.resize(maxLength);
    // Every kept id, the markers included, gets mask 1; padding gets 0.
    std::vector<int32_t> mask(ids.size(), 1);
    while (int(ids.size()) < maxLength) {
        ids.push_back(clipPadTokenId);
        mask.push_back(0);
    }
    return {std::move(ids), std::move(mask)};
}
