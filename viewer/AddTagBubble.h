#pragma once

#include "engine/TagRecommendation.h"
#include "library/TagsAndRatings.h"
#include "platform/OwnedWork.h"
#include "viewer/ViewerStyle.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class CenteredTextField;
class ChineseClipService;
class QAbstractButton;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The last item of the inspector's tags: a plus capsule that opens an entry field whose
// width follows the text. While the field is empty it lists up to five tags the semantic
// engine recommends for the photo (with a progress row while they are computed); while
// text is typed, up to five completions from the stored and the predefined tags, read off
// the GUI thread (the list shown stays until the newer one arrives). Return,
// leaving the field with text, or a click on a listed tag asks the host to add the tag;
// Escape closes the field. Down and Up move a highlight through the listed tags, and Return
// then adds the highlighted one instead of the typed text. The plus capsule is in the Tab
// order and opens the field with Space or Return. The bubble never writes to the store
// itself.
//
// A closed bubble lists nothing, and a recommendation answer that arrives after the field
// was closed, reopened or shown for another file is dropped: a stale button would add its
// tag to whatever file is shown when it is clicked.
class AddTagBubble : public QWidget {
    Q_OBJECT

public:
    static constexpr int minWidth = 40;
    static constexpr int maxWidth = 200;
    static constexpr int bubbleHeight = ViewerStyle::capsuleHeight;
    static constexpr int listLimit = 5;

    // How recommendations are asked for: the photo, the library's tags, its own tags and
    // the largest number wanted. The default asks `clipService`.
    using RecommendFunction = std::function<QFuture<QList<TagRecommendation>>(
        const QUrl& url, const QStringList& userTags, const QStringList& existingTags, int limit)>;

    // Completions and the library's tags are read through `tags`; recommendations come from
    // `clipService` (none without one).
    AddTagBubble(TagsAndRatings tags, ChineseClipService* clipService, QWidget* parent = nullptr);

    // The shown file; a change closes an open field without adding anything.
    const std::optional<QUrl>& imageURL() const { return m_imageURL; }
    void setImageURL(const std::optional<QUrl>& url);
    // The file's tags as the host read them; they are never recommended.
    void setExistingTags(const QStringList& tags) { m_existingTags = tags; }
    const QStringList& existingTags() const { return m_existingTags; }

    void setRecommendFunctionForTesting(RecommendFunction recommend);

    // State, for the host and tests.
    bool isAdding() const { return m_isAdding; }
    const QString& newTag() const { return m_newTag; }
    const QStringList& filteredSuggestions() const { return m_filteredSuggestions; }
    const QList<TagRecommendation>& smartRecommendations() const { return m_smartRecommendations; }
    bool isLoadingSmartRecommendations() const { return m_isLoadingSmartRecommendations; }
    // The entry field's width for the current text: 40 to 200.
    int editingWidth() const;
    // The inner margin above and below the field, from the edit font's line height.
    static int verticalMargin();

    QToolButton* plusButton() const { return m_plusButton; }
    CenteredTextField* field() const { return m_field; }
    QWidget* openBubble() const { return m_openBubble; }
    QWidget* recommendationBlock() const { return m_recommendationBlock; }
    QWidget* progressRow() const { return m_progressRow; }
    QWidget* completionBlock() const { return m_completionBlock; }
    QList<QAbstractButton*> recommendationButtons() const { return m_recommendationButtons; }
    QList<QAbstractButton*> completionButtons() const { return m_completionButtons; }
    // The buttons of the list shown under the field now: the completions while text is
    // typed, else the recommendations; empty while neither is shown.
    QList<QAbstractButton*> shownListButtons() const;
    // The position in that list of the tag the keyboard points at, or -1.
    int highlightedIndex() const { return m_highlighted; }

    // What the plus button does.
    void beginAdding();

signals:
    // A tag to add: trimmed, never empty.
    void addRequested(const QString& tag);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setNewTag(const QString& text);
    void updateSuggestions(const QString& text);
    // Reads the completions of the newest typed text off the GUI thread, one read at a time:
    // text typed while a read runs waits for it, and only the newest is read next.
    void readCompletions();
    // Lists `suggested` as the completions of `typed` (blank: the predefined tags).
    void showCompletions(const QString& typed, const QStringList& suggested);
    void loadSmartRecommendations();
    void commitNewTag();
    void cancelAdding();
    void selectSuggestion(const QString& tag);
    void clearLists();
    void refresh();
    void rebuildRecommendationButtons();
    void rebuildCompletionButtons();
    bool completionsShown() const;
    bool recommendationsShown() const;
    void moveHighlight(int step);
    void setHighlight(int index);

    TagsAndRatings m_tags;
    ChineseClipService* m_clipService = nullptr;
    RecommendFunction m_recommend;
    std::optional<QUrl> m_imageURL;
    QStringList m_existingTags;

    bool m_isAdding = false;
    QString m_newTag;
    bool m_showSuggestions = false;
    QStringList m_filteredSuggestions;
    // The trimmed text m_filteredSuggestions completes; empty for the predefined tags.
    QString m_completionsFor;
    QList<TagRecommendation> m_smartRecommendations;
    bool m_isLoadingSmartRecommendations = false;
    // Only the answer to the newest recommendation request counts; a close or another file
    // drops the ones under way.
    orv::LatestAnswer m_recommendationAnswers;
    // The same for the completions of the typed text; the text still to be read, if any,
    // and whether a read runs.
    orv::LatestAnswer m_completionAnswers;
    std::optional<QString> m_completionToRead;
    bool m_readingCompletions = false;
    int m_highlighted = -1;

    QToolButton* m_plusButton = nullptr;
    QWidget* m_openBubble = nullptr;
    CenteredTextField* m_field = nullptr;
    QWidget* m_recommendationBlock = nullptr;
    QVBoxLayout* m_recommendationList = nullptr;
    QWidget* m_progressRow = nullptr;
    QWidget* m_completionBlock = nullptr;
    QVBoxLayout* m_completionList = nullptr;
    QList<QAbstractButton*> m_recommendationButtons;
    QList<QAbstractButton*> m_completionButtons;
    // The reads of the tag list and of the completions; last, so they end before the rest
    // goes.
    orv::OwnedWork m_work;
};
