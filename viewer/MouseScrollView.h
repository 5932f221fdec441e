#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWheelEvent;
class QWidget;

// Takes every scroll-wheel event over a view and its children, and nothing else: clicks,
// double clicks, drags, pinches and context menus reach the widgets under the pointer as
// usual. Ctrl with the wheel is the mouse's pinch and is left to the widgets as well.
// GUI thread only.
class MouseScrollView : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(QWheelEvent*)>;

    MouseScrollView(QWidget* view, Handler onScroll);
    ~MouseScrollView() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_view;
    Handler m_onScroll;
};
