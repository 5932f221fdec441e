#include "viewer/MouseScrollView.h"

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

MouseScrollView::MouseScrollView(QWidget* view, Handler onScroll)
    : QObject(view), m_view(view), m_onScroll(std::move(onScroll))
{
    // A wheel event goes to the widget under the pointer, which may be any child of the
    // view (the photo, the video, its control bar): watch them all at the application.
    QCoreApplication::instance()->installEventFilter(this);
}

MouseScrollView::~MouseScrollView()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool MouseScrollView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !m_view || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != m_view && !m_view->isAncestorOf(widget))
        return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier)
        return false;
    if (m_onScroll)
        m_onScroll(wheel);
    wheel->accept();
    return true;
}
