#include "viewer/CenteredTextField.h"

#include <QFocusEvent>
#include <QKeyEvent>

CenteredTextField::CenteredTextField(QWidget* parent) : QLineEdit(parent)
{
    setFont(editFont());
    setAlignment(Qt::AlignCenter);
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The capsule behind the field shows through.
    setStyleSheet(QStringLiteral("background: transparent;"));
}

QFont CenteredTextField::editFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

void CenteredTextField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void CenteredTextField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        emit committed();
        return;
    case Qt::Key_Escape:
        event->accept();
        emit cancelled();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void CenteredTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The field's own context menu and a switch to another window take the focus only for
    // a moment; the edit goes on when they give it back.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    if (!text().trimmed().isEmpty())
        emit committed();
}
