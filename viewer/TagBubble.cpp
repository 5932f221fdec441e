#include "viewer/TagBubble.h"

#include "viewer/CenteredTextField.h"
#include "viewer/ElidedLabel.h"
#include "viewer/ViewerStyle.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace {
constexpr int removeSymbolSize = 10;
} // namespace

TagBubble::TagBubble(const QString& tag, QWidget* parent) : QWidget(parent), m_tag(tag)
{
    setAttribute(Qt::WA_Hover);
    // As wide as the text, or narrower where the row is narrower.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // One height for every script: a Chinese fallback font has a taller line than a Latin
    // one, and would otherwise make its bubble stand out of the row.
    setFixedHeight(ViewerStyle::capsuleHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);

    // Tags are the user's own text: never read as markup.
    // A tag longer than the panel is cut with "…"; the remove button stays in sight.
    m_label = new ElidedLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(tag);
    m_label->setFont(ViewerStyle::font(12, QFont::Medium));
    row->addWidget(m_label, 0, Qt::AlignVCenter);

    m_removeButton = ViewerStyle::symbolButton(QStringLiteral("xmark"), removeSymbolSize,
                                               ViewerStyle::secondary(palette()), this);
    m_removeButton->setToolTip(tr("Remove tag"));
    m_removeButton->setAccessibleName(tr("Remove tag"));
    connect(m_removeButton, &QToolButton::clicked, this, &TagBubble::deleteRequested);
    row->addWidget(m_removeButton, 0, Qt::AlignVCenter);

    m_field = new CenteredTextField(this);
    m_field->setMinimumWidth(60);
    m_field->hide();
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { m_draft = text; });
    connect(m_field, &CenteredTextField::committed, this, &TagBubble::commitRename);
    connect(m_field, &CenteredTextField::cancelled, this, &TagBubble::cancelRename);
    row->addWidget(m_field, 1);

    applyColors();
}

void TagBubble::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    applyColors();
}

void TagBubble::setImageURL(const QUrl& url)
{
    if (m_imageURL == url)
        return;
    m_imageURL = url;
    if (m_isEditing) {
        m_draft = m_tag;
        setEditing(false);
    }
}

QColor TagBubble::fillColor() const
{
    const QColor accent = ViewerStyle::accent(palette());
    return ViewerStyle::withOpacity(accent, m_isSelected ? 0.2 : 0.12);
}

QColor TagBubble::textColor() const
{
    return m_isSelected ? ViewerStyle::accent(palette()) : palette().color(QPalette::WindowText);
}

void TagBubble::applyColors()
{
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, textColor());
    m_label->setPalette(labelPalette);
    ViewerStyle::setSymbol(m_removeButton, QStringLiteral("xmark"), removeSymbolSize,
                           ViewerStyle::secondary(palette()));
    update();
}

void TagBubble::beginRename()
{
    m_draft = m_tag;
    m_field->setText(m_draft);
    setEditing(true);
}

void TagBubble::requestDelete()
{
    emit deleteRequested();
}

void TagBubble::commitRename()
{
    // The field reports its loss of focus again when it is hidden after a commit.
    if (!m_isEditing)
        return;
    setEditing(false);
    const QString name = m_draft.trimmed();
    if (!name.isEmpty())
        emit renameRequested(name);
}

void TagBubble::cancelRename()
{
    if (!m_isEditing)
        return;
    setEditing(false);
    m_draft = m_tag;
}

void TagBubble::setEditing(bool editing)
{
    // The flag changes first: hiding the focused field reports a loss of focus, which must
    // find the edit already over.
    m_isEditing = editing;
    m_label->setVisible(!editing);
    m_removeButton->setVisible(!editing);
    m_field->setVisible(editing);
    // The entry field keeps its margins above and below; the text is centred in the height.
    const int vertical = editing ? 6 : 0;
    layout()->setContentsMargins(10, vertical, 10, vertical);
    updateGeometry();
    update();
}

void TagBubble::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ViewerStyle::fillCapsule(painter, rect(), fillColor());
}

void TagBubble::contextMenuEvent(QContextMenuEvent* event)
{
    // Not a child and not run in a nested loop: "Delete" removes the tag, and the redraw that
    // follows deletes this bubble while the menu may still be closing.
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(tr("Rename"), this, &TagBubble::beginRename);
    menu->addAction(tr("Delete"), this, &TagBubble::requestDelete);
    menu->popup(event->globalPos());
}

void TagBubble::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TagBubble::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
}

void TagBubble::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}
