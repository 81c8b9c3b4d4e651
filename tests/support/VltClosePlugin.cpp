// SPDX-License-Identifier: MIT
// A Qt generic plugin that a test loads into the real window program (QT_PLUGIN_PATH and
// QT_QPA_GENERIC_PLUGINS=dzclose): once the main window is up it presses 閉じる(X) as a user would.
// A box that keeps the program open instead is printed to standard error and ends the program.
// With DZ_BROWSE set it first presses 参照(R)... and prints to standard output the folder the
// dialog selects and whether its row comes into sight within 8 s ("dzbrowse: <folder> in-view" or
// "out-of-view"), then presses the dialog's Cancel.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <cstdio>

namespace {

class TCloser : public QObject
{
public:
    TCloser()
    {
        QMetaObject::invokeMethod(
            this, [this] { Poll(); }, Qt::QueuedConnection);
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
            if (close != nullptr && window->isVisible() && FBrowse) {
                FBrowse = false;
                if (auto* browse = window->findChild<QAbstractButton*>(QStringLiteral("btnRef"))) {
                    // The dialog runs its own loop: look at it from there.
                    FClock.start();
                    QTimer::singleShot(50, this, [this] { WatchDialog(); });
                    browse->click();
                }
            }
            if (close != nullptr && window->isVisible()) {
                FPressed = true;
                close->click();
                QTimer::singleShot(20000, this, [this] { Poll(); });
                return;
            }
        }
        QTimer::singleShot(50, this, [this] { Poll(); });
    }

    void WatchDialog()
    {
        QWidget* dialog = QApplication::activeModalWidget();
        auto* tree = dialog != nullptr ? dialog->findChild<QTreeView*>(QStringLiteral("tvwFolders")) : nullptr;
        auto* model = tree != nullptr ? qobject_cast<QFileSystemModel*>(tree->model()) : nullptr;
        if (model == nullptr) {
            if (FClock.elapsed() > 20000) {
                std::fprintf(stderr, "dzbrowse: no folder dialog\n");
                QCoreApplication::exit(3);
                return;
            }
            QTimer::singleShot(50, this, [this] { WatchDialog(); });
            return;
        }
        const QRect row = tree->visualRect(tree->currentIndex());
        const bool inView = row.isValid() && tree->viewport()->rect().contains(row);
        if (!inView && FClock.elapsed() < 8000) {
            QTimer::singleShot(50, this, [this] { WatchDialog(); });
            return;
        }
        std::printf("dzbrowse: %s %s\n", qPrintable(QDir::cleanPath(model->filePath(tree->currentIndex()))),
            inView ? "in-view" : "out-of-view");
        std::fflush(stdout);
        if (auto* cancel = dialog->findChild<QAbstractButton*>(QStringLiteral("btnCancel")))
            cancel->click();
    }

    bool FPressed = false;
    bool FBrowse = qEnvironmentVariableIsSet("DZ_BROWSE");
    QElapsedTimer FClock;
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
