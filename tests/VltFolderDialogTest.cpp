// SPDX-License-Identifier: MIT
// The folder dialog on a real X server (Xvfb), where the window is mapped, exposed and resized by
// the server in its own time while the tree loads in the background: the folder the dialog opens
// on must be in sight all the same.
#include "VltFolderDialog.h"
#include "TestSupport.h"
#include "TestXServer.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

using namespace Vlt;

namespace {

// Waits until `dialog`'s selection is `target` and its row lies wholly inside the tree's viewport.
bool SelectionInView(TVltFolderDialog& dialog, const QString& target, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            QTreeView* tree = dialog.tvwFolders;
            const QRect rect = tree->visualRect(tree->currentIndex());
            return dialog.SelectedFolder() == target && rect.isValid() && tree->viewport()->rect().contains(rect);
        },
        timeoutMs);
}

} // namespace

class VltFolderDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void deepFolderInViewUnderX_data();
    void deepFolderInViewUnderX();
};

void VltFolderDialogTest::deepFolderInViewUnderX_data()
{
    QTest::addColumn<int>("siblings");
    QTest::addColumn<int>("depth");
    QTest::newRow("last of 60 siblings") << 60 << 1;
    QTest::newRow("six folders down") << 30 << 6;
}

void VltFolderDialogTest::deepFolderInViewUnderX()
{
    QFETCH(int, siblings);
    QFETCH(int, depth);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int i = 0; i < siblings; ++i)
        std::filesystem::create_directories(VltTest::PathOf(dir) / QString::asprintf("f%02d", i).toStdString());
    auto target = VltTest::PathOf(dir) / QString::asprintf("f%02d", siblings - 1).toStdString();
    for (int level = 0; level < depth; ++level) {
        for (int i = 0; i < 12; ++i)
            std::filesystem::create_directories(target / QString::asprintf("g%02d", i).toStdString());
        target /= "g11";
    }
    std::filesystem::create_directories(target);
    const QString path = QString::fromStdString(target.string());

    TVltFolderDialog dialog;
    dialog.SetSelectFolderName(path);
    bool inView = false;
    bool stillInView = false;
    QTimer::singleShot(0, &dialog, [&] {
        inView = SelectionInView(dialog, path, 8000);
        // Folders that go on loading around it must not push it out again.
        QTest::qWait(1500);
        stillInView = SelectionInView(dialog, path, 0);
        dialog.btnCancel->click();
    });
    QVERIFY(!dialog.Execute());
    QVERIFY(inView);
    QVERIFY(stillInView);
}

int main(int argc, char** argv)
{
    VltTest::TXServer server;
    if (server.Display().isEmpty()) {
        std::fprintf(stderr, "VltFolderDialogTest: no X server: %s\n", qPrintable(server.Error()));
        return 1;
    }
    qputenv("DISPLAY", server.Display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    VltFolderDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "VltFolderDialogTest.moc"
