#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

// Answers message boxes as they appear, modal loops included: each one is recorded and
// closed with its first button. Lives on the GUI thread.
class AlertRecorder : public QObject {
public:
    struct Alert {
        QString text;
        QString informativeText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        Qt::WindowModality modality = Qt::NonModal;
        QSize size; // as shown
        // The lines the informative text is laid out in, as shown.
        QStringList informativeLines;
    };

    AlertRecorder()
    {
        connect(&m_timer, &QTimer::timeout, this, &AlertRecorder::poll);
        m_timer.start(10);
    }

    const QList<Alert>& alerts() const { return m_alerts; }

    // The lines a word-wrapped plain-text label shows its text in at its present width.
    static QStringList laidOutLines(const QLabel* label)
    {
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setPlainText(label->text());
        document.setTextWidth(label->contentsRect().width());
        // Laid out when first asked for its size.
        (void)document.size();
        QStringList lines;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                lines << block.text().mid(line.textStart(), line.textLength()).trimmed();
            }
        }
        return lines;
    }

private:
    void poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || m_seen.contains(box))
                continue;
            m_seen << box;
            Alert alert{box->text(), box->informativeText(), box->icon(),
                        {},          box->windowModality(),  box->size(),
                        {}};
            for (QAbstractButton* button : box->buttons())
                alert.buttons << button->text();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                alert.informativeLines = laidOutLines(label);
            m_alerts << alert;
            if (!box->buttons().isEmpty())
                box->buttons().first()->click();
        }
    }

    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_seen;
    QList<Alert> m_alerts;
};

// Waits for the one warning an edit shows when the photo was refused, and checks it: the
// photo is unchanged, for `cause` in plain words.
inline void verifyRefusedEditAlert(const AlertRecorder& alerts, const QString& cause)
{
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const AlertRecorder::Alert& alert = alerts.alerts().first();
    QCOMPARE(alert.text, QStringLiteral("Cannot Edit This Photo"));
    QCOMPARE(alert.informativeText, QStringLiteral("The photo is unchanged.\n\n") + cause);
    QCOMPARE(alert.icon, QMessageBox::Warning);
}

// The visible dialog of type T among `parent`'s children, waited for up to five seconds.
template <typename T> T* waitForVisibleChild(QObject* parent)
{
    T* found = nullptr;
    (void)QTest::qWaitFor(
        [parent, &found] {
            for (T* child : parent->findChildren<T*>())
                if (child->isVisible())
                    found = child;
            return found != nullptr;
        },
        5000);
    return found;
}
