// The toolkit's floor for start-up time and memory: the least a Qt Widgets
// program with a main window can do, one menu bar and one label.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("&Datei"));
    window.setCentralWidget(new QLabel(QStringLiteral("tobrix"), &window));
    window.show();
    return app.exec();
}
