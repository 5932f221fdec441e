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

    // The handler is replaced on every update of the view, so it always acts on the
    // view's current state.
    void setOnScroll(Handler onScroll) { m_onScroll = std::move(onScroll); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_view;
    Handler m_onScroll;
};
