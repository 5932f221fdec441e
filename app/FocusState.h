#pragma once

#include <QMetaType>
#include <QObject>
#include <optional>

// Which area of a main window holds the keyboard focus.
enum class FocusableField { sidebar, detail };

// A main window's focus target, shared by the sidebar, the grid and the inline viewer.
// Each area takes the keyboard focus when the target becomes its own field, and sets the
// target to its field when it gains the focus itself. Lives on the GUI thread.
class FocusState : public QObject {
    Q_OBJECT

public:
    explicit FocusState(QObject* parent = nullptr) : QObject(parent) {}

    std::optional<FocusableField> value() const { return m_value; }

    // Announces only real changes, so an area that reacts by taking focus, and then reports
    // its new focus back, ends the exchange.
    void setValue(std::optional<FocusableField> value)
    {
        if (m_value == value)
            return;
        m_value = value;
        emit valueChanged(value);
    }

signals:
    void valueChanged(std::optional<FocusableField> value);

private:
    std::optional<FocusableField> m_value;
};

Q_DECLARE_METATYPE(FocusableField)
