#pragma once

#include <QWidget>

// The widget of one selectable sidebar row. The list draws the selection behind it; the
// row switches its text and symbols to the selection's text colour while selected.
class SidebarRow : public QWidget {
    Q_OBJECT

public:
    // The item data role that holds a row's sidebar selection string.
    static constexpr int selectionRole = Qt::UserRole + 1;
    // Row height in device-independent pixels.
    static constexpr int rowHeight = 26;

    explicit SidebarRow(QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

protected:
    // The colour for text and symbols that follow the selection.
    QColor foregroundColor() const;
    // Redraws symbols in foregroundColor(); called when the selection or palette changes.
    virtual void updateSymbols() {}
    // Subclasses call this once their symbols exist.
    void applyForeground();
    void changeEvent(QEvent* event) override;

private:
    bool m_selected = false;
    bool m_applying = false;
};
