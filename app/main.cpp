#include "tobxmainwin.h"

#include <QApplication>

#include <memory>
#include <new>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    // Declared after the application object, so the window goes first.
    std::unique_ptr<TOBXMainWin> window(new (std::nothrow) TOBXMainWin);
    if (!window)
        return 1;

    window->show();
    return app.exec();
}
