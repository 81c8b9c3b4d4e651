// SPDX-License-Identifier: MIT
// Renders the main window and the progress dialog as a user sees them, for the README
// (`make screenshots` copies them into docs/).
#include "VarnoltMainFm.h"
#include "VltProgFm.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

using namespace Vlt;

class VltScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void mainWindowAndProgressDialog();
};

namespace {

// A picture of more than one colour, written where the build keeps its screenshots.
void Save(QWidget& widget, const QString& name)
{
    const QImage image = widget.grab().toImage();
    QVERIFY(!image.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    QVERIFY(colours.size() > 2);
    const QString dir = QStringLiteral(DZ_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(image.save(dir + QLatin1Char('/') + name));
}

} // namespace

void VltScreenshotTest::mainWindowAndProgressDialog()
{
    QTemporaryDir dir;
    TVarnoltMainForm form(nullptr, (std::filesystem::path(dir.path().toStdString()) / "Varnolt.ini"));
    for (int pair : { 7, 10, 15 })
        form.FListView->item(pair)->setCheckState(Qt::Checked);
    form.edtSaveDir->setText(QStringLiteral("/home/trader/Data"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    Save(form, QStringLiteral("main-window.png"));

    TVltProgForm progress;
    progress.SetMessageText(QStringLiteral("ダウンロード中です"));
    progress.SetMax(31);
    progress.SetPosition(23);
    progress.SetCountText(QStringLiteral("23/31"));
    progress.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&progress));
    Save(progress, QStringLiteral("progress-dialog.png"));
}

QTEST_MAIN(VltScreenshotTest)
#include "VltScreenshotTest.moc"
