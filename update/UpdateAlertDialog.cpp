/*
 * Builds the alert from a heading, a word-wrapped message and a right-aligned row of buttons, and
 * records which button index closed it. message and buttonTexts read the labels back by object
 * name.
 */
#include "update/UpdateAlertDialog.h"

#include "update/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateAlertDialog::UpdateAlertDialog(const QString& title, const QString& message,
                                     const QStringList& buttons, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    // Window-modal blocks only the parent's window, not the application's other windows.
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);

    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("alertTitle"));
    heading->setTextFormat(Qt::PlainText);
    applyTextStyle(heading, TextStyle::Headline);
    layout->addWidget(heading);

    // Versions in the message come from the update server: plain text only.
    auto* text = new QLabel(message, this);
    text->setObjectName(QStringLiteral("alertMessage"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // An empty message hides its label, so no gap is left between the title and the buttons.
    text->setVisible(!message.isEmpty());
    layout->addWidget(text);

    auto* row = new QHBoxLayout;
    row->addStretch();
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = new QPushButton(buttons.at(i), this);
        button->setObjectName(QStringLiteral("alertButton"));
        // No button is a default, so Enter clicks nothing. Escape goes through reject and leaves
        // m_clicked at -1.
        button->setAutoDefault(false);
        // i is captured by value, so each button reports its own position in `buttons`.
        connect(button, &QPushButton::clicked, this, [this, i] {
            m_clicked = i;
            accept();
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
    setMinimumWidth(300);
}

QString UpdateAlertDialog::message() const
{
    // The constructor always creates this label, so the lookup finds it.
    return findChild<QLabel*>(QStringLiteral("alertMessage"))->text();
}

QStringList UpdateAlertDialog::buttonTexts() const
{
    QStringList texts;
    for (const QPushButton* button : findChildren<QPushButton*>(QStringLiteral("alertButton")))
        texts << button->text();
    return texts;
}
