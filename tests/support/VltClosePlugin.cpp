// A Qt generic plugin that a test loads into the real window program (QT_PLUGIN_PATH and
// QT_QPA_GENERIC_PLUGINS=dzclose): once the main window is up it presses 閉じる(X) as a user would.
// A box that keeps the program open instead is printed to standard error and ends the program.
#include <QAbstractButton>
#include <QApplication>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class TCloser : public QObject
{
public:
    TCloser()
    {
        QMetaObject::invokeMethod(this, [this] { Poll(); }, Qt::QueuedConnection);
    }

private:
    void Poll()
    {
        if (FPressed) {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                std::fprintf(stderr, "dzclose: a box stays open: %s\n", qPrintable(box->text()));
            else
                std::fprintf(stderr, "dzclose: the window stays open after its Close button\n");
            QCoreApplication::exit(3);
            return;
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* close = window->findChild<QAbstractButton*>(QStringLiteral("btnClose"));
            if (close != nullptr && window->isVisible()) {
                FPressed = true;
                close->click();
                QTimer::singleShot(20000, this, [this] { Poll(); });
                return;
            }
        }
        QTimer::singleShot(50, this, [this] { Poll(); });
    }

    bool FPressed = false;
};

} // namespace

class TClosePlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "VltClosePlugin.json")

public:
    // Qt keeps what this returns for the application's life.
    QObject* create(const QString&, const QString&) override { return new TCloser; }
};

#include "VltClosePlugin.moc"
