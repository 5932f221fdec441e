#pragma once

#include "viewer/ElidedLabel.h"

#include <QString>
#include <QUrl>
#include <QWidget>

class CenteredTextField;
class QToolButton;

// One tag of the file shown in the inspector, as a capsule: the tag's text and a button
// that removes it. A capsule narrower than its text cuts the text with "…". A context menu offers
// "Rename" (the capsule becomes an entry field with the tag's text) and "Delete". The capsule looks
// stronger when its tag is the tag filter. The bubble changes nothing itself: it asks its host
// through signals.
class TagBubble : public QWidget {
    Q_OBJECT

public:
    explicit TagBubble(const QString& tag, QWidget* parent = nullptr);

    const QString& tag() const { return m_tag; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    // The file whose tag this is; selecting another file drops an open rename unasked.
    const QUrl& imageURL() const { return m_imageURL; }
    void setImageURL(const QUrl& url);

    bool isEditing() const { return m_isEditing; }
    const QString& draft() const { return m_draft; }
    CenteredTextField* editField() const { return m_field; }
    QToolButton* removeButton() const { return m_removeButton; }
    ElidedLabel* textLabel() const { return m_label; }

    // The context menu's two actions.
    void beginRename();
    void requestDelete();
    // The capsule's fill and text colour for the current palette and selection.
    QColor fillColor() const;
    QColor textColor() const;

signals:
    // A new name, trimmed and not empty; not compared with the old one.
    void renameRequested(const QString& newName);
    void deleteRequested();
    // A click on the capsule (not on the remove button).
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void commitRename();
    void cancelRename();
    void setEditing(bool editing);
    void applyColors();

    const QString m_tag;
    bool m_isSelected = false;
    QUrl m_imageURL;
    bool m_isEditing = false;
    QString m_draft;
    bool m_pressed = false;

    ElidedLabel* m_label = nullptr;
    QToolButton* m_removeButton = nullptr;
    CenteredTextField* m_field = nullptr;
};
