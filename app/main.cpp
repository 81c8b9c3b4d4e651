#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dizevidezo"));
    QApplication::setApplicationVersion(QStringLiteral(DZ_VERSION));
    QWidget window;
    window.setWindowTitle(QStringLiteral("過去のDizevidezo"));
    window.show();
    return app.exec();
}
