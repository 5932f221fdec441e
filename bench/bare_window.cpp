// The anchor of bench/startup.py: a bare Qt main window that prints one line when it is
// shown, the point at which orvanta prints its launch lines.

#include <QApplication>
#include <QMainWindow>
#include <cstdio>

namespace {

class Window : public QMainWindow {
protected:
    void showEvent(QShowEvent* event) override
    {
        QMainWindow::showEvent(event);
        std::puts("shown");
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Window window;
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
