#pragma once

#include <QWidget>

// The inspector's card for an empty selection: a symbol, a title and a subtitle on a
// rounded panel.
class InspectorEmptyStateView : public QWidget {
    Q_OBJECT

public:
    explicit InspectorEmptyStateView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
