#pragma once

#include <QLineEdit>

// The one-line entry field of the tag capsules: centred text, no frame of its own (the
// host draws the capsule), and the keyboard focus the moment it is shown. Return, and a
// loss of focus while the text holds more than white space, ask the host to commit; Escape
// asks it to cancel and goes no further. What a commit or a cancel means is the host's
// business.
class CenteredTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit CenteredTextField(QWidget* parent = nullptr);

    // The font the field draws and its hosts measure with: 12 px, medium weight.
    static QFont editFont();

signals:
    void committed();
    void cancelled();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
