#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lodestave"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/lodestave.png")));
    QLabel window(QStringLiteral("Lodestave"));
    window.setWindowTitle(QStringLiteral("Lodestave"));
    window.resize(536, 240);
    window.show();
    return app.exec();
}
