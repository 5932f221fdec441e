#include "viewer/AddTagBubble.h"

#include "engine/ChineseClipService.h"
#include "engine/EngineAsync.h"
#include "engine/predefined/PredefinedTags.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "platform/Icons.h"
#include "viewer/BusyIndicator.h"
#include "viewer/CenteredTextField.h"
#include "viewer/ViewerStyle.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The property of a listed tag's button that marks it as the one the keyboard points at.
constexpr const char* kHighlighted = "highlighted";

// A capsule-shaped panel behind the open entry field.
class CapsulePanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        ViewerStyle::fillCapsule(painter, rect(),
                                 ViewerStyle::withOpacity(ViewerStyle::accent(palette()), 0.06));
    }
};

// The plus capsule.
class PlusButton : public QToolButton {
public:
    explicit PlusButton(QWidget* parent) : QToolButton(parent)
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(symbolSize + 20, ViewerStyle::capsuleHeight); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor accent = ViewerStyle::accent(palette());
        ViewerStyle::fillCapsule(painter, rect(),
                                 ViewerStyle::withOpacity(accent, isDown() ? 0.24 : 0.12));
        const QPixmap plus =
            Icons::symbol(QStringLiteral("plus"), symbolSize, palette().color(QPalette::ButtonText),
                          devicePixelRatioF());
        painter.drawPixmap(QPoint((width() - symbolSize) / 2, (height() - symbolSize) / 2), plus);
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(accent, 2));
            painter.setBrush(Qt::NoBrush);
            const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
            painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
        }
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Space clicks a tool button already; Return and Enter do here too.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & ~Qt::KeypadModifier)) {
            event->accept();
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }

private:
    static constexpr int symbolSize = 12;
};

// One listed tag: its text on a rounded panel, with an optional note at the trailing end.
class ListedTagButton : public QAbstractButton {
public:
    ListedTagButton(const QString& tag, const QString& note, QWidget* field, QWidget* parent)
        : QAbstractButton(parent), m_note(note)
    {
        setText(tag);
        setToolTip(QString());
        // The entry field keeps the focus, so a click adds only the listed tag. Without a
        // focus of its own the click would hand the focus to a scrolling ancestor, and the
        // field would add its typed text on losing it and close before the click ended.
        setFocusPolicy(Qt::ClickFocus);
        setFocusProxy(field);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF tagMetrics(tagFont());
        qreal width = 16 + tagMetrics.horizontalAdvance(text());
        if (!m_note.isEmpty())
            width += 8 + QFontMetricsF(noteFont()).horizontalAdvance(m_note);
        return QSize(int(std::ceil(width)), int(std::ceil(tagMetrics.height())) + 8);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QPalette& p = palette();
        QColor fill = ViewerStyle::controlBackground(p);
        if (isDown())
            fill = fill.darker(110);
        // The tag the keyboard points at is marked in the accent colour.
        const bool highlighted = property(kHighlighted).toBool();
        ViewerStyle::paintPanel(painter, rect(), 6, fill,
                                highlighted ? ViewerStyle::accent(p) : ViewerStyle::separator(p),
                                highlighted ? 1.5 : 0.5);
        if (highlighted)
            ViewerStyle::paintPanel(painter, rect(), 6,
                                    ViewerStyle::withOpacity(ViewerStyle::accent(p), 0.15),
                                    Qt::transparent, 0);
        const QRect inner = rect().adjusted(8, 4, -8, -4);
        painter.setFont(tagFont());
        painter.setPen(p.color(QPalette::Text));
        // Drawn as plain text: tags are the user's own words.
        const QString tag =
            QFontMetrics(tagFont()).elidedText(text(), Qt::ElideRight, inner.width());
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, tag);
        if (!m_note.isEmpty()) {
            painter.setFont(noteFont());
            painter.setPen(ViewerStyle::secondary(p));
            painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, m_note);
        }
    }

private:
    static QFont tagFont() { return ViewerStyle::font(11, QFont::Medium); }
    static QFont noteFont() { return ViewerStyle::font(10); }

    QString m_note;
};

// A list's header: an emoji, a space and the list's name, as one text. The emoji is drawn
// from the colour emoji font, which the interface font lacks.
QWidget* listHeader(const QString& emoji, const QString& text, QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 2, 8, 2);
    auto* label = new QLabel(emoji + QLatin1Char(' ') + text, header);
    label->setObjectName(QStringLiteral("listHeaderText"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(ViewerStyle::withEmoji(ViewerStyle::font(10, QFont::Medium)));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ViewerStyle::secondary(palette));
    label->setPalette(palette);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return header;
}

// A block of listed tags under a header; the list's layout is returned through `list`.
QWidget* listBlock(const QString& emoji, const QString& headerText, QVBoxLayout** list,
                   QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    column->addWidget(listHeader(emoji, headerText, block));
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    column->addLayout(buttons);
    *list = buttons;
    block->hide();
    return block;
}

void clearButtons(QList<QAbstractButton*>& buttons)
{
    for (QAbstractButton* button : std::as_const(buttons)) {
        // A widget that goes while its focus proxy has the focus takes that focus with it.
        button->setFocusProxy(nullptr);
        // Deleted later: the list can be rebuilt from inside a button's own click.
        button->hide();
        button->deleteLater();
    }
    buttons.clear();
}

} // namespace

AddTagBubble::AddTagBubble(TagsAndRatings tags, ChineseClipService* clipService, QWidget* parent)
    : QWidget(parent), m_tags(std::move(tags)), m_clipService(clipService)
{
    m_recommend = [this](const QUrl& url, const QStringList& userTags,
                         const QStringList& existingTags, int limit) {
        if (!m_clipService)
            return EngineAsync::ready(QList<TagRecommendation>{});
        return m_clipService->recommendTags(url, userTags, existingTags, limit);
    };
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);

    m_plusButton = new PlusButton(this);
    m_plusButton->setToolTip(tr("Add tag"));
    m_plusButton->setAccessibleName(tr("Add tag"));
    connect(m_plusButton, &QToolButton::clicked, this, &AddTagBubble::beginAdding);
    column->addWidget(m_plusButton, 0, Qt::AlignHCenter);

    m_openBubble = new CapsulePanel(this);
    auto* bubbleRow = new QHBoxLayout(m_openBubble);
    const int vertical = verticalMargin();
    bubbleRow->setContentsMargins(10, vertical, 10, vertical);
    m_field = new CenteredTextField(m_openBubble);
    bubbleRow->addWidget(m_field);
    connect(m_field, &QLineEdit::textEdited, this, &AddTagBubble::setNewTag);
    connect(m_field, &CenteredTextField::committed, this, &AddTagBubble::commitNewTag);
    connect(m_field, &CenteredTextField::cancelled, this, &AddTagBubble::cancelAdding);
    m_field->installEventFilter(this);
    m_openBubble->hide();
    column->addWidget(m_openBubble, 0, Qt::AlignHCenter);

    m_recommendationBlock =
        listBlock(QStringLiteral("\U0001F916"), tr("AI Tag"), &m_recommendationList, this);
    column->addWidget(m_recommendationBlock);

    m_progressRow = new QWidget(this);
    auto* progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 4, 0, 0);
    auto* indicator = new BusyIndicator(13, m_progressRow); // four fifths of the usual 16
    progress->addWidget(indicator, 0, Qt::AlignVCenter);
    auto* analysing = new QLabel(tr("AI正在分析照片..."), m_progressRow);
    analysing->setFont(ViewerStyle::font(10));
    QPalette analysingPalette = analysing->palette();
    analysingPalette.setColor(QPalette::WindowText, ViewerStyle::secondary(analysingPalette));
    analysing->setPalette(analysingPalette);
    progress->addWidget(analysing, 0, Qt::AlignVCenter);
    m_progressRow->hide();
    column->addWidget(m_progressRow);

    m_completionBlock =
        listBlock(QStringLiteral("\U0001F50D"), tr("匹配标签"), &m_completionList, this);
    column->addWidget(m_completionBlock);

    refresh();
}

void AddTagBubble::setRecommendFunctionForTesting(RecommendFunction recommend)
{
    m_recommend = std::move(recommend);
}

void AddTagBubble::setImageURL(const std::optional<QUrl>& url)
{
    if (m_imageURL == url)
        return;
    m_imageURL = url;
    // An answer for the previous file must not be listed for this one.
    m_recommendationAnswers.dropAll();
    if (m_isAdding)
        cancelAdding();
}

int AddTagBubble::editingWidth() const
{
    const qreal width = QFontMetricsF(CenteredTextField::editFont()).horizontalAdvance(m_newTag);
    return int(std::ceil(std::min<qreal>(std::max<qreal>(minWidth, width + 14), maxWidth)));
}

int AddTagBubble::verticalMargin()
{
    const QFontMetricsF metrics(CenteredTextField::editFont());
    const qreal line = metrics.ascent() + metrics.descent() + metrics.leading();
    // std::round takes halves away from zero.
    const int margin = int(std::round(bubbleHeight - line)) / 2;
    return std::max(0, margin);
}

void AddTagBubble::beginAdding()
{
    if (m_isAdding)
        return;
    m_isAdding = true;
    refresh();
    updateSuggestions(QString());
    loadSmartRecommendations();
    refresh();
}

void AddTagBubble::setNewTag(const QString& text)
{
    m_newTag = text;
    if (m_field->text() != text)
        m_field->setText(text);
    updateSuggestions(text);
    refresh();
}

void AddTagBubble::updateSuggestions(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The keyboard starts afresh on every change of the text, as it does on a new list.
    setHighlight(-1);
    if (trimmed.isEmpty()) {
        m_completionAnswers.dropAll();
        m_completionToRead.reset();
        showCompletions(trimmed, predefinedTags().mid(0, listLimit));
        return;
    }
    // The completions of other text stay listed until the newer ones arrive; the
    // predefined tags of a blank field are no completions of any text.
    if (m_completionsFor.isEmpty())
        showCompletions(trimmed, {});
    m_completionToRead = trimmed;
    m_completionAnswers.ask();
    if (!m_readingCompletions)
        readCompletions();
}

void AddTagBubble::readCompletions()
{
    const QString typed = *std::exchange(m_completionToRead, std::nullopt);
    const orv::LatestAnswer::Ticket ticket = m_completionAnswers.lastAsked();
    m_readingCompletions = true;
    // The store may be busy for long (a recovery): the window stays usable meanwhile.
    const QFuture<QStringList> reading =
        m_work.run(orv::Qos::UserInitiated, [tags = m_tags, typed](orv::OwnedWork::Stopping) {
            return tags.completions(typed, listLimit);
        });
    orv::continueOn(reading, this, [this, ticket, typed](const QStringList& suggested) {
        m_readingCompletions = false;
        if (m_completionAnswers.take(ticket) && m_isAdding) {
            showCompletions(typed, suggested);
            refresh();
        }
        if (m_completionToRead)
            readCompletions();
    });
}

void AddTagBubble::showCompletions(const QString& typed, const QStringList& suggested)
{
    m_completionsFor = typed;
    QStringList list = suggested;
    if (!typed.isEmpty())
        list.removeIf(
            [&](const QString& tag) { return tag.compare(typed, Qt::CaseInsensitive) == 0; });
    m_showSuggestions = !list.isEmpty();
    // The same list keeps its buttons, and with them a tag the keyboard points at.
    if (list == m_filteredSuggestions && m_completionButtons.size() == list.size())
        return;
    m_filteredSuggestions = list;
    rebuildCompletionButtons();
}

void AddTagBubble::loadSmartRecommendations()
{
    if (!m_imageURL)
        return;
    m_isLoadingSmartRecommendations = true;
    const orv::LatestAnswer::Ticket ticket = m_recommendationAnswers.ask();
    const QUrl url = *m_imageURL;
    const QStringList existing = m_existingTags;

    // Every tag of the library is read off the GUI thread; a large library makes it a
    // noticeable query.
    auto allTags = m_work.run(orv::Qos::UserInitiated,
                              [tags = m_tags](orv::OwnedWork::Stopping) { return tags.allTags(); });
    orv::continueOn(allTags, this, [this, ticket, url, existing](const QStringList& userTags) {
        if (!m_recommendationAnswers.isLatest(ticket))
            return;
        // whenFinished: an engine that went without an answer still ends the loading state.
        orv::whenFinished(
            m_recommend(url, userTags, existing, listLimit), this,
            [this, ticket, url](auto answer) {
                if (!m_recommendationAnswers.take(ticket) || !m_isAdding || m_imageURL != url)
                    return;
                m_smartRecommendations = EngineAsync::resultOr(answer, QList<TagRecommendation>{});
                m_isLoadingSmartRecommendations = false;
                rebuildRecommendationButtons();
                refresh();
            });
    });
}

void AddTagBubble::commitNewTag()
{
    // Hiding the focused field reports a loss of focus once more after a close.
    if (!m_isAdding)
        return;
    const QString tag = m_newTag.trimmed();
    if (tag.isEmpty()) {
        m_newTag.clear();
        m_field->clear();
        m_isAdding = false;
        m_recommendationAnswers.dropAll();
        m_completionAnswers.dropAll();
        m_completionToRead.reset();
        refresh();
        return;
    }
    m_newTag.clear();
    m_field->clear();
    m_isAdding = false;
    clearLists();
    refresh();
    emit addRequested(tag);
}

void AddTagBubble::cancelAdding()
{
    m_newTag.clear();
    m_field->clear();
    m_isAdding = false;
    clearLists();
    refresh();
}

void AddTagBubble::selectSuggestion(const QString& tag)
{
    m_newTag = tag;
    m_showSuggestions = false;
    commitNewTag();
}

void AddTagBubble::clearLists()
{
    m_recommendationAnswers.dropAll();
    m_completionAnswers.dropAll();
    m_completionToRead.reset();
    m_showSuggestions = false;
    m_filteredSuggestions.clear();
    m_completionsFor.clear();
    m_smartRecommendations.clear();
    m_isLoadingSmartRecommendations = false;
    rebuildCompletionButtons();
    rebuildRecommendationButtons();
}

void AddTagBubble::rebuildRecommendationButtons()
{
    m_highlighted = -1;
    clearButtons(m_recommendationButtons);
    for (const TagRecommendation& recommendation : std::as_const(m_smartRecommendations)) {
        auto* button =
            new ListedTagButton(recommendation.tag, QString(), m_field, m_recommendationBlock);
        const QString tag = recommendation.tag;
        connect(button, &QAbstractButton::clicked, this, [this, tag] { selectSuggestion(tag); });
        m_recommendationList->addWidget(button);
        m_recommendationButtons.append(button);
    }
}

void AddTagBubble::rebuildCompletionButtons()
{
    m_highlighted = -1;
    clearButtons(m_completionButtons);
    for (const QString& tag : std::as_const(m_filteredSuggestions)) {
        auto* button = new ListedTagButton(tag, tr("点击选择"), m_field, m_completionBlock);
        connect(button, &QAbstractButton::clicked, this, [this, tag] { selectSuggestion(tag); });
        m_completionList->addWidget(button);
        m_completionButtons.append(button);
    }
}

bool AddTagBubble::completionsShown() const
{
    return m_isAdding && m_showSuggestions && !m_filteredSuggestions.isEmpty() &&
           !m_newTag.isEmpty();
}

bool AddTagBubble::recommendationsShown() const
{
    return m_isAdding && !m_smartRecommendations.isEmpty() && m_newTag.isEmpty() &&
           !m_isLoadingSmartRecommendations;
}

QList<QAbstractButton*> AddTagBubble::shownListButtons() const
{
    if (completionsShown())
        return m_completionButtons;
    if (recommendationsShown())
        return m_recommendationButtons;
    return {};
}

void AddTagBubble::refresh()
{
    // The keyboard goes back to the plus capsule when the field it was typing in closes.
    const bool fieldHadFocus = m_field->hasFocus();
    m_plusButton->setVisible(!m_isAdding);
    m_openBubble->setFixedSize(editingWidth() + 20, bubbleHeight);
    m_openBubble->setVisible(m_isAdding);
    // Lists belong to an open field only.
    m_recommendationBlock->setVisible(recommendationsShown());
    m_progressRow->setVisible(m_isAdding && m_isLoadingSmartRecommendations && m_newTag.isEmpty());
    m_completionBlock->setVisible(completionsShown());
    if (fieldHadFocus && !m_isAdding)
        m_plusButton->setFocus(Qt::OtherFocusReason);
    setHighlight(m_highlighted);
}

void AddTagBubble::setHighlight(int index)
{
    const QList<QAbstractButton*> shown = shownListButtons();
    m_highlighted = index >= 0 && index < shown.size() ? index : -1;
    for (const QList<QAbstractButton*>* list : {&m_completionButtons, &m_recommendationButtons})
        for (QAbstractButton* button : *list) {
            const bool highlighted = m_highlighted >= 0 && button == shown.at(m_highlighted);
            if (button->property(kHighlighted).toBool() != highlighted) {
                button->setProperty(kHighlighted, highlighted);
                button->update();
            }
        }
    if (m_highlighted < 0)
        return;
    // A long list in a short inspector scrolls the highlighted tag into view.
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(ancestor)) {
            scroll->ensureWidgetVisible(shown.at(m_highlighted), 0, 8);
            break;
        }
}

void AddTagBubble::moveHighlight(int step)
{
    const qsizetype count = shownListButtons().size();
    if (count == 0)
        return;
    // Down stops at the last tag; Up from the first goes back to the typed text.
    setHighlight(int(std::clamp<qsizetype>(m_highlighted + step, -1, count - 1)));
}

bool AddTagBubble::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_field || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (shownListButtons().isEmpty())
            return false;
        moveHighlight(key->key() == Qt::Key_Down ? 1 : -1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const QList<QAbstractButton*> shown = shownListButtons();
        if (m_highlighted < 0 || m_highlighted >= shown.size())
            return false; // the field commits the typed text
        selectSuggestion(shown.at(m_highlighted)->text());
        return true;
    }
    default:
        return false;
    }
}
