#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>
#include <vector>

// Turns query and tag texts into the token ids the CLIP text encoders read. A BERT-style
// vocabulary ("[CLS]" ... "[SEP]") gives the Chinese-CLIP mode, any other the OpenAI-CLIP
// mode. The fields never change after construction, so an instance is only read.
class TokenizerService {
public:
    enum class Mode { chineseClip, openaiClip };
    // Which vocabulary file family is looked up.
    enum class Language { Chinese, Other };

    using VocabMap = QHash<QString, int32_t>;
    using Ids = std::pair<std::vector<int32_t>, std::vector<int32_t>>;

    static constexpr int32_t clipStartTokenId = 49406;
    static constexpr int32_t clipEndTokenId = 49407;
    static constexpr int32_t clipPadTokenId = 0;

    // The process-wide tokenizer reading the vocabulary of `language`, made on first use;
    // the engine asks for the one that matches the text encoder it loaded.
    static TokenizerService& shared(Language language);

    // Loads the vocabulary of `language` and prints the mode.
    explicit TokenizerService(Language language);
    // Uses `vocabulary` as it stands and prints the mode.
    explicit TokenizerService(VocabMap vocabulary);
    virtual ~TokenizerService() = default;

    // The vocabulary of `language`: the resource file, then the development paths, then
    // the built-in 16 entries, whatever the language (they hold "[CLS]" and "[SEP]", so the
    // mode is then Chinese-CLIP). Prints where it came from.
    static VocabMap loadVocabulary(Language language);
    static VocabMap builtInVocabulary();

    const VocabMap& vocabMap() const { return m_vocabMap; }
    Mode mode() const { return m_mode; }
    const QSet<QString>& openaiTokenSet() const { return m_openaiTokenSet; }
    int openaiMaxTokenLength() const { return m_openaiMaxTokenLength; }
    bool openaiHasSpacePrefix() const { return m_openaiHasSpacePrefix; }
    bool openaiHasEndOfWordSuffix() const { return m_openaiHasEndOfWordSuffix; }

    // Greedy longest match of at most four characters, between "[CLS]" and "[SEP]".
    // Empty in OpenAI-CLIP mode.
    QStringList tokenizeChinese(const QString& text) const;
    // Greedy longest match within whitespace-separated words, with the vocabulary's
    // "Ġ" and "</w>" forms. Empty in Chinese-CLIP mode.
    QStringList tokenizeOpenAI(const QString& text) const;

    // Ids and attention mask, both `maxLength` long. A token list that does not fit is cut;
    // in OpenAI-CLIP mode the end id still closes the cut sequence.
    virtual Ids convertToIds(const QStringList& tokens, int maxLength) const;

private:
    void deriveFields();
    Ids convertChinese(const QStringList& tokens, int maxLength) const;
    Ids convertOpenAI(const QStringList& tokens, int maxLength) const;

    VocabMap m_vocabMap;
    Mode m_mode = Mode::openaiClip;
    QSet<QString> m_openaiTokenSet;
    int m_openaiMaxTokenLength = 1;
    bool m_openaiHasSpacePrefix = false;
    bool m_openaiHasEndOfWordSuffix = false;
};
