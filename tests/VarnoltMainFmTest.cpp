// SPDX-License-Identifier: MIT
// The main window driven as a user drives it: real widgets, real boxes, a loopback service.
#include "VarnoltMainFm.h"
#include "BoxAnswerer.h"
#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "VltDrive.h"
#include "VltFolderDialog.h"
#include "VltTables.h"
#include "ZipBuilder.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vlt;
using VltTest::ReadFile;
using VltTest::WriteFile;

namespace {

// Drives the real main form through its widgets and checks what it shows, which boxes it raises
// and what it leaves on disk. Each test gets a fresh temporary folder and a form built on a
// settings file inside it; Restart builds the form again to show what was really saved. Tests that
// press Start or call CheckInput set up a box answerer first, since a modal box would hold them
// up. Runs that could download talk to a local server whose request count shows whether the
// service was asked at all.
const QString Information = QStringLiteral("情報");
const QString PairMessage
    = QStringLiteral("通貨ペアが選択されていません。\n一つ以上の通貨ペアにチェックをつけてください。");
const QString UrlMessage = QStringLiteral("ForexiteのURLの指定が正しくありません。\n初期化しますか？");
const QString FolderMessage = QStringLiteral("取得データの保存場所の指定が正しくありません。");
const QString StartMessage = QStringLiteral("2001/01/01以前のデータを取得することはできません。");
const QString PeriodMessage = QStringLiteral("取得期間の設定が正しくありません。");
const QString ProbeMessage = QStringLiteral("取得データの保存場所フォルダにファイルを保存することができません。\n"
                                            "フォルダのプロパティから書き込み権限があるか確認してください。");
const QString ChartMessage = QStringLiteral("時間足が選択されていません。\n時間足の指定から一つ選んでください。");

// Takes the size from the view, so the table text need not end in a zero.
QString Q(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Makes one day's file as the service would send it: a header, then four codes in blocks of 96
// lines, one for each quarter of an hour. A line reads EURUSD,20110103,011500,1.15,1.5,1.0,1.2, so
// the opening price repeats the minute and lines within an hour differ in more than their time.
std::string DayText(const std::string& date)
{
    std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    for (const char* code : { "EURUSD", "GBPUSD", "USDJPY", "XAUUSD" })
        for (int h = 0; h < 24; h += 1)
            for (int m = 0; m < 60; m += 15) {
                char line[96];
                std::snprintf(
                    line, sizeof line, "%s,%s,%02d%02d00,1.%02d,1.5,1.0,1.2\r\n", code, date.c_str(), h, m, m);
                text += line;
            }
    return text;
}

} // namespace

// Qt Test runs each private slot as a test, calling init and cleanup around it and around each row
// of its _data slot. Tests may therefore change the form, the folder and even FIniPath without
// affecting one another.
class VarnoltMainFmTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void firstStartShowsDefaults();
    void layout_data();
    void layout();
    void pairListItemsAreApart();
    void datePickersAreJapanese();
    void datePickerIsOneTabStop();
    void storedSettings_data();
    void storedSettings();
    void checks_data();
    void checks();
    void urlResetOnYes();
    void messageBoxesStandInTheScreensCentre();
    void missingParentsAreCreated();
    void probeNeedsAWritableFolder();
    void probeKeepsTheUsersTestCsv();
    void unwritableSettings();
    void onlyTheCloseButtonSaves();
    void closeMakesTheSettingsFolder();
    void browseDialog();
    void browseOpensWithTheFolderInView();
    void wholeRunFromTheWindow();
    void startRefusedWhileAnotherRunWrites();

private:
    void Restart();
    void CheckPair(int pair);
    // Owns the folder on disk, which is deleted with this object; replacing it in init removes the
    // tree of the test before.
    std::unique_ptr<QTemporaryDir> FDir;
    std::filesystem::path FRoot;
    // Handed to the form by Restart, so a change takes effect only at the next Restart.
    std::filesystem::path FIniPath;
    std::unique_ptr<TVarnoltMainForm> FForm;
};

// The folder comes first, because the paths and the form that Restart builds depend on it. The
// settings file is not created, so a test starts as a first start does.
void VarnoltMainFmTest::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FRoot = VltTest::PathOf(*FDir);
    FIniPath = FRoot / "Varnolt.ini";
    Restart();
}

// Destroys the form while its folder still exists; the folder itself lives until the next init or
// the end of the fixture.
void VarnoltMainFmTest::cleanup()
{
    FForm.reset();
}

// Acts as quitting the program and starting it again. The old form goes before the new one is
// built, so changes it did not save are lost and the new one shows only what the settings file
// holds.
void VarnoltMainFmTest::Restart()
{
    FForm.reset();
    FForm = std::make_unique<TVarnoltMainForm>(nullptr, FIniPath);
    // Keeps the engine's scratch files inside the test's own folder, so they vanish with it.
    FForm->Engine->ScratchDir = FRoot / "Temp";
    FForm->show();
}

// The number is the row in the list, which follows PairNames: 5 is EUR/GBP, 7 is EUR/USD, 10 is
// GBP/USD and 17 is XAU/USD.
void VarnoltMainFmTest::CheckPair(int pair)
{
    FForm->FListView->item(pair)->setCheckState(Qt::Checked);
}

void VarnoltMainFmTest::firstStartShowsDefaults()
{
    QCOMPARE(FForm->windowTitle(), QStringLiteral("過去のDizevidezo"));
    QCOMPARE(FForm->size(), QSize(468, 407));
    QVERIFY(!(FForm->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(FForm->FListView->count(), PairCount);
    for (int i = 0; i < PairCount; ++i) {
        // The list shows each name with one blank after it, so a lookup by the bare name from the
        // table would not match exactly.
        QCOMPARE(FForm->FListView->item(i)->text(), Q(PairNames[static_cast<std::size_t>(i)]) + QLatin1Char(' '));
        QCOMPARE(FForm->FListView->item(i)->checkState(), Qt::Unchecked);
    }
    QCOMPARE(FForm->cmbChart->count(), ChartCount);
    for (int i = 0; i < ChartCount; ++i)
        QCOMPARE(FForm->cmbChart->itemText(i), Q(ChartNames[static_cast<std::size_t>(i)]));
    QCOMPARE(FForm->cmbChart->currentText(), QStringLiteral("1分足"));
    QCOMPARE(FForm->edtURL->text(), Q(DefaultDataPageUrl));
    QCOMPARE(FForm->edtSaveDir->text(), QString::fromStdString((ExeDir() / "Data").string()));
    QCOMPARE(FForm->dtpStart->date(), QDate(2001, 1, 1));
    QCOMPARE(FForm->dtpEnd->date(), QDate::currentDate());
    QCOMPARE(FForm->PageControl1->count(), 1);
    QCOMPARE(FForm->PageControl1->tabText(0), QStringLiteral("基本設定"));
    // Showing the defaults must not write them: the settings file appears only with a save.
    QVERIFY(!std::filesystem::exists(FIniPath));
}

// One row per widget: its object name, its place and its text. The two buttons and PageControl1
// are placed in the form, the others in the page tabBase, so equal numbers can mean different
// spots. An empty text means that layout compares none.
void VarnoltMainFmTest::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    auto row = [](const char* name, QRect rect, const char* text) {
        QTest::newRow(name) << QString::fromLatin1(name) << rect << QString::fromUtf8(text);
    };
    row("btnStart", { 256, 376, 97, 25 }, "開始(&S)");
    row("btnClose", { 360, 376, 97, 25 }, "閉じる(&X)");
    row("PageControl1", { 8, 8, 449, 361 }, "");
    row("Label1", { 8, 8, 148, 12 }, "Forexite ダウンロード先URL：");
    row("edtURL", { 8, 24, 425, 20 }, "");
    row("Label5", { 8, 56, 52, 12 }, "通貨ペア：");
    row("FListView", { 8, 72, 201, 177 }, "");
    row("Label6", { 8, 256, 252, 12 }, "※取得したい通貨ペアにチェックをつけてください。");
    row("Label2", { 224, 56, 90, 12 }, "取得期間の指定：");
    row("dtpStart", { 224, 72, 105, 20 }, "");
    row("Label3", { 333, 76, 22, 12 }, "から");
    row("dtpEnd", { 224, 104, 105, 20 }, "");
    row("Label4", { 333, 108, 96, 12 }, "までを取得します。");
    row("Label8", { 224, 144, 78, 12 }, "時間足の指定：");
    row("cmbChart", { 224, 160, 145, 20 }, "");
    row("Label7", { 8, 288, 123, 12 }, "取得データの保存場所：");
    row("edtSaveDir", { 8, 304, 345, 20 }, "");
    row("btnRef", { 360, 301, 75, 25 }, "参照(&R)...");
}

void VarnoltMainFmTest::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    // Found by object name, so renaming a widget in the form breaks its row here.
    auto* widget = FForm->findChild<QWidget*>(name);
    QVERIFY(widget);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), geometry.topLeft());
        QCOMPARE(label->height(), geometry.height());
        // A label's width depends on the font, so it is only a lower bound: at least the designed
        // width, and wide enough for the text to show uncut. Position and height are still exact.
        QVERIFY(label->width() >= std::max(geometry.width(), label->fontMetrics().horizontalAdvance(text)));
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget))
        QCOMPARE(button->text(), text);
    const bool onPage = name != QStringLiteral("btnStart") && name != QStringLiteral("btnClose")
        && name != QStringLiteral("PageControl1");
    // Compares two truths, so it fails both for a page widget put on the form and for a form
    // widget put on the page.
    QCOMPARE(widget->parentWidget() == FForm->tabBase, onPage);
}

// The items stand 17 pixels apart, as a Windows list view's with check boxes (16-pixel images and
// one pixel between), so neighbouring check boxes never touch.
void VarnoltMainFmTest::pairListItemsAreApart()
{
    QListWidget* list = FForm->FListView;
    // The style decides the size of a check box, so it is asked for rather than assumed. With rows
    // 17 pixels apart, the test below allows indicators of up to 15 pixels.
    const int indicator = list->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list);
    int rows = 0;
    for (int i = 0; i + 1 < list->count(); ++i) {
        const QRect here = list->visualItemRect(list->item(i));
        const QRect next = list->visualItemRect(list->item(i + 1));
        if (next.left() != here.left())
            break; // the next column
        ++rows;
        QCOMPARE(next.top() - here.top(), 17);
        QVERIFY(next.top() - here.top() >= indicator + 2);
    }
    // Guards against a loop that broke off at the first item and so compared nothing.
    QVERIFY(rows >= 5);
}

// Under another locale (LANG=C.UTF-8 gives "1 Jan 2001" and weeks from Monday) the pickers stay
// Japanese: yyyy/MM/dd, Japanese month and weekday names, weeks from Sunday.
void VarnoltMainFmTest::datePickersAreJapanese()
{
    // A default QLocale is a copy of the current default, taken here before the change. The
    // destructor puts it back even when a failed check returns early, so later tests do not run
    // under the C locale.
    struct TDefaultLocale
    {
        QLocale Saved;
        ~TDefaultLocale() { QLocale::setDefault(Saved); }
    } restore;
    QLocale::setDefault(QLocale::c());
    // The form made by init was built under the old default; a new one has to be created under the
    // C locale for the test to mean anything.
    Restart();
    const QDate today = QDate::currentDate();
    QCOMPARE(FForm->dtpStart->text(), QStringLiteral("2001/01/01"));
    QCOMPARE(FForm->dtpEnd->text(), QString::asprintf("%04d/%02d/%02d", today.year(), today.month(), today.day()));
    for (QDateEdit* picker : { FForm->dtpStart, FForm->dtpEnd }) {
        QVERIFY(picker->calendarPopup());
        QCalendarWidget* calendar = picker->calendarWidget();
        QVERIFY(calendar);
        QCOMPARE(calendar->firstDayOfWeek(), Qt::Sunday);
        calendar->setCurrentPage(2001, 1);
        // This name and the view's below are Qt's own names for the inner parts of its calendar.
        // The check on the pointer turns a different naming into a failure instead of a crash.
        auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
        QVERIFY(month);
        QCOMPARE(month->text(), QStringLiteral("1月"));
        auto* days = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(days);
        QStringList header;
        // Row 0 of the view's model holds the weekday names and the days start in row 1. With
        // Sunday in column 0, Monday the first stands at row 1, column 1.
        for (int column = 0; column < days->model()->columnCount(); ++column)
            header << days->model()->index(0, column).data().toString();
        QCOMPARE(header, VltTest::Strings({ "日", "月", "火", "水", "木", "金", "土" }));
        QCOMPARE(days->model()->index(1, 1).data().toInt(), 1); // 2001-01-01 was a Monday
    }
}

// Tab goes from picker to picker; inside one, Left and Right move between the fields and typing a
// whole field moves on to the next.
void VarnoltMainFmTest::datePickerIsOneTabStop()
{
    FForm->activateWindow();
    // Key presses and focus changes count only in an active window, and activation is up to the
    // window system, so the test waits for it.
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    FForm->FListView->setFocus();
    // Asks again at each use, because each Tab moves the focus to another widget.
    auto focus = [] { return QApplication::focusWidget(); };
    QTest::keyClick(focus(), Qt::Key_Tab);
    QCOMPARE(focus(), FForm->dtpStart);
    QDateEdit* picker = FForm->dtpStart;
    QCOMPARE(picker->currentSection(), QDateTimeEdit::YearSection);
    QTest::keyClick(picker, Qt::Key_Right);
    QCOMPARE(picker->currentSection(), QDateTimeEdit::MonthSection);
    QTest::keyClick(picker, Qt::Key_Right);
    QCOMPARE(picker->currentSection(), QDateTimeEdit::DaySection);
    // On the last field Right has nowhere to go: it must neither wrap to the year nor leave the
    // picker.
    QTest::keyClick(picker, Qt::Key_Right);
    QCOMPARE(picker->currentSection(), QDateTimeEdit::DaySection);
    QTest::keyClick(picker, Qt::Key_Left);
    QCOMPARE(picker->currentSection(), QDateTimeEdit::MonthSection);
    // Two digits fill the month, so the picker moves on to the day by itself and the 25 typed next
    // lands there.
    QTest::keyClicks(picker, QStringLiteral("12"));
    QCOMPARE(picker->currentSection(), QDateTimeEdit::DaySection);
    QTest::keyClicks(picker, QStringLiteral("25"));
    QCOMPARE(picker->date(), QDate(2001, 12, 25));
    QCOMPARE(focus(), FForm->dtpStart);

    QTest::keyClick(focus(), Qt::Key_Tab);
    QCOMPARE(focus(), FForm->dtpEnd);
    QTest::keyClick(focus(), Qt::Key_Tab);
    QCOMPARE(focus(), FForm->edtSaveDir);
    QTest::keyClick(focus(), Qt::Key_Backtab);
    QCOMPARE(focus(), FForm->dtpEnd);
    QTest::keyClick(focus(), Qt::Key_Backtab);
    QCOMPARE(focus(), FForm->dtpStart);
    // Tabbing away and back must leave the typed date as it was.
    QCOMPARE(picker->date(), QDate(2001, 12, 25));
}

// Each row is a whole settings file and what the window must show for it. Keys a row leaves out
// are expected at their defaults: the pair unchecked, the first timeframe, the default URL and the
// Data folder beside the program.
void VarnoltMainFmTest::storedSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("eurUsd");
    QTest::addColumn<int>("chart");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("saveDir");
    const QString url = Q(DefaultDataPageUrl);
    const QString dir = QString::fromStdString((ExeDir() / "Data").string());
    // A check mark is read as a number: 2 counts as checked, while the word yes in the next row
    // does not.
    QTest::newRow("2 checks") << QByteArray("[Env]\nEUR/USD=2\n") << true << 0 << url << dir;
    QTest::newRow("yes does not") << QByteArray("[Env]\nEUR/USD=yes\n") << false << 0 << url << dir;
    QTest::newRow("hex chart") << QByteArray("[Env]\nChart=0x3\n") << false << 3 << url << dir;
    // A number outside the table, 8 or -1, selects no timeframe, while text that is no number, as
    // in the abc row, falls back to the first one.
    QTest::newRow("chart 8") << QByteArray("[Env]\nChart=8\n") << false << -1 << url << dir;
    QTest::newRow("chart -1") << QByteArray("[Env]\nChart=-1\n") << false << -1 << url << dir;
    QTest::newRow("chart abc") << QByteArray("[Env]\nChart=abc\n") << false << 0 << url << dir;
    // A URL that is present but empty stays empty; the default stands in only when the key is
    // missing.
    QTest::newRow("empty URL") << QByteArray("[Env]\nURL=\n") << false << 0 << QString() << dir;
    QTest::newRow("blanks around names and values")
        << QByteArray("[ Env ]\n EUR/USD = 1 \nChart = 4 \nSaveDir = /data/fx\n") << true << 4 << url
        << QStringLiteral("/data/fx");
    QTest::newRow("quoted folder") << QByteArray("[Env]\nSaveDir=\"/data/my fx\"\n") << false << 0 << url
                                   << QStringLiteral("/data/my fx");
    // The second byte of the middle character is 0x5b, the same as '[', so a reader that goes byte
    // by byte could take it for the start of a section.
    QTest::newRow("code page 932 folder")
        << QByteArray("[Env]\nSaveDir=/\x83\x66\x81\x5b\x83\x5e\n") << false << 0 << url << QStringLiteral("/データ");
}

void VarnoltMainFmTest::storedSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, eurUsd);
    QFETCH(int, chart);
    QFETCH(QString, url);
    QFETCH(QString, saveDir);
    // The form reads its settings when it is built, so the file has to be in place before Restart.
    WriteFile(FIniPath, ini.toStdString());
    Restart();
    QCOMPARE(FForm->FListView->item(7)->checkState() == Qt::Checked, eurUsd);
    QCOMPARE(FForm->cmbChart->currentIndex(), chart);
    QCOMPARE(FForm->edtURL->text(), url);
    QCOMPARE(FForm->edtSaveDir->text(), saveDir);
    // Reading must not rewrite the file, whatever odd forms it holds; only the click below may.
    QCOMPARE(ReadFile(FIniPath), ini.toStdString());
    // A save writes what the window shows: code page 932 text comes back as the same text in UTF-8.
    QTest::mouseClick(FForm->btnClose, Qt::LeftButton);
    const std::string saved = ReadFile(FIniPath);
    // The folder is written without quotes, also for the row that had them in the file.
    QVERIFY(saved.find("\nSaveDir=" + saveDir.toStdString() + "\n") != std::string::npos);
    QVERIFY(saved.find("\xef\xbf\xbd") == std::string::npos); // no U+FFFD
    Restart();
    QCOMPARE(FForm->edtSaveDir->text(), saveDir);
    // Covers the rows without a timeframe too: -1 has to come back as -1 after a save, not as the
    // first entry.
    QCOMPARE(FForm->cmbChart->currentIndex(), chart);
}

// Each row breaks one input (after the earlier checks pass) and names the box that must explain it.
void VarnoltMainFmTest::checks_data()
{
    QTest::addColumn<bool>("pair");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("folder"); // relative to the test's folder; "!" for a path below a file
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<int>("chart");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    const QString ok = QStringLiteral("http://www.forexite.com/");
    const QString out = QStringLiteral("out");
    const QDate s(2011, 1, 3);
    const QDate e(2011, 1, 4);
    const QString confirm = QStringLiteral("確認");
    // Two inputs are wrong here, but only the first check may speak, so the user gets one box at a
    // time.
    QTest::newRow("no pair and no URL: only the pair message")
        << false << QString() << out << s << e << 0 << Information << PairMessage;
    QTest::newRow("URL of blanks") << true << QStringLiteral("   ") << out << s << e << 0 << confirm << UrlMessage;
    QTest::newRow("URL of ideographic spaces")
        << true << QStringLiteral("\u3000\u3000") << out << s << e << 0 << confirm << UrlMessage;
    QTest::newRow("https") << true << QStringLiteral("https://www.forexite.com/") << out << s << e << 0 << confirm
                           << UrlMessage;
    QTest::newRow("HTTP in capitals") << true << QStringLiteral("HTTP://www.forexite.com/") << out << s << e << 0
                                      << confirm << UrlMessage;
    QTest::newRow("folder of blanks") << true << ok << QStringLiteral(" \u3000 ") << s << e << 0 << Information
                                      << FolderMessage;
    QTest::newRow("folder below a file") << true << ok << QStringLiteral("!") << s << e << 0 << Information
                                         << FolderMessage;
    // The last day before the first one allowed.
    QTest::newRow("start before 2001") << true << ok << out << QDate(2000, 12, 31) << e << 0 << Information
                                       << StartMessage;
    // The end has to be later than the start; an equal date is refused like an earlier one.
    QTest::newRow("same day") << true << ok << out << s << s << 0 << Information << PeriodMessage;
    QTest::newRow("end before start") << true << ok << out << e << s << 0 << Information << PeriodMessage;
    // The URL here has blanks in front and another host, yet the box must be about the timeframe:
    // leading blanks and the host are no reason for the URL check to object.
    QTest::newRow("no timeframe") << true << QStringLiteral("  http://x") << out << s << e << -1 << Information
                                  << ChartMessage;
}

void VarnoltMainFmTest::checks()
{
    QFETCH(bool, pair);
    QFETCH(QString, url);
    QFETCH(QString, folder);
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(int, chart);
    QFETCH(QString, title);
    QFETCH(QString, message);
    if (pair)
        CheckPair(3);
    // A plain file cannot have folders below it, so the path file/sub cannot be created.
    WriteFile(FRoot / "file", "x");
    // A folder of blanks goes in as it is; joined to the test's folder it would become a usable
    // path and the row would test nothing.
    const std::string saveDir = folder == QStringLiteral("!") ? (FRoot / "file" / "sub").string()
        : folder.trimmed().isEmpty()                          ? folder.toStdString()
                                                              : (FRoot / folder.toStdString()).string();
    FForm->edtURL->setText(url);
    FForm->edtSaveDir->setText(QString::fromStdString(saveDir));
    FForm->dtpStart->setDate(start);
    FForm->dtpEnd->setDate(end);
    FForm->cmbChart->setCurrentIndex(chart);

    // Must exist before the click, because the click does not return while a modal box is open.
    // The name is that of the No button, so the URL question is declined.
    VltTest::TBoxAnswerer answerer(QStringLiteral("いいえ(&N)"));
    QTest::mouseClick(FForm->btnStart, Qt::LeftButton);
    QCOMPARE(answerer.Seen.size(), 1);
    QCOMPARE(answerer.Seen[0].Title, title);
    QCOMPARE(answerer.Seen[0].Text, message);
    if (title == Information) {
        QCOMPARE(answerer.Seen[0].Icon, QMessageBox::Information);
        QCOMPARE(answerer.Seen[0].Buttons, QStringList { QStringLiteral("OK") });
    } else {
        QCOMPARE(answerer.Seen[0].Icon, QMessageBox::Question);
        QCOMPARE(answerer.Seen[0].DefaultButton, QStringLiteral("はい(&Y)"));
        QCOMPARE(answerer.Seen[0].EscapeButton, QStringLiteral("いいえ(&N)"));
        QCOMPARE(FForm->edtURL->text(), url); // No leaves the box as it was
    }
    // A failed check saves nothing, runs nothing, and leaves no probe behind.
    QVERIFY(!std::filesystem::exists(FIniPath));
    QVERIFY(!std::filesystem::exists(FRoot / "out" / "Zip"));
    QVERIFY(!std::filesystem::exists(FRoot / "out" / "Test.csv"));
    QVERIFY(FForm->isEnabled());
    // The pair, URL and folder checks fail before the save folder is made. The later checks may
    // come after that, so nothing is asked of the folder for them.
    if (message == PairMessage || message == UrlMessage || message == FolderMessage)
        QVERIFY(!std::filesystem::exists(FRoot / "out"));
}

// Yes puts the default URL into the box, but CheckInput still returns false: the user sees the new
// address and has to press Start again. Nothing is saved on the way.
void VarnoltMainFmTest::urlResetOnYes()
{
    CheckPair(0);
    FForm->edtURL->setText(QStringLiteral("https://elsewhere/"));
    VltTest::TBoxAnswerer answerer(QStringLiteral("はい(&Y)"));
    QVERIFY(!FForm->CheckInput());
    QCOMPARE(answerer.Seen.size(), 1);
    QCOMPARE(FForm->edtURL->text(), Q(DefaultDataPageUrl));
    QVERIFY(!std::filesystem::exists(FIniPath));
}

// Wherever the window stands, a box stands in the middle of the screen's work area.
void VarnoltMainFmTest::messageBoxesStandInTheScreensCentre()
{
    // In the corner the window's centre is far from the screen's, so a box centred on the window
    // would show up.
    FForm->move(0, 0);
    FForm->edtURL->setText(QStringLiteral("ftp://x/"));
    VltTest::TBoxAnswerer answerer(QStringLiteral("いいえ(&N)"));
    // No pair is checked yet, so this click stops at the first check; checking one below lets the
    // second click get as far as the bad URL.
    QTest::mouseClick(FForm->btnStart, Qt::LeftButton); // the pair message, an information box
    CheckPair(0);
    QTest::mouseClick(FForm->btnStart, Qt::LeftButton); // the URL question, a confirmation box
    QCOMPARE(answerer.Seen.size(), 2);
    for (const VltTest::TSeenBox& box : answerer.Seen) {
        QVERIFY(!box.WorkArea.isEmpty());
        const QPoint offCentre = box.Frame.center() - box.WorkArea.center();
        // Halving odd sizes can shift a box by a pixel each way. An offset of 1 and -1 adds up to
        // 2 and passes; 2 and 1 make 3 and fail.
        QVERIFY2(offCentre.manhattanLength() <= 2,
            qPrintable(QStringLiteral("%1 is %2, %3 off the screen's centre")
                           .arg(box.Title)
                           .arg(offCentre.x())
                           .arg(offCentre.y())));
    }
}

// CheckInput has to make the whole chain a/b/c itself, probe the last folder with a file, and
// remove that file again without raising a box.
void VarnoltMainFmTest::missingParentsAreCreated()
{
    CheckPair(0);
    const auto deep = FRoot / "a" / "b" / "c";
    FForm->edtSaveDir->setText(QString::fromStdString(deep.string()));
    FForm->dtpStart->setDate(QDate(2011, 1, 3));
    FForm->dtpEnd->setDate(QDate(2011, 1, 4));
    VltTest::TBoxAnswerer answerer;
    QVERIFY(FForm->CheckInput());
    QVERIFY(answerer.Seen.isEmpty());
    QVERIFY(std::filesystem::is_directory(deep));
    QVERIFY(std::filesystem::is_empty(deep)); // the probe is gone
}

void VarnoltMainFmTest::probeNeedsAWritableFolder()
{
    CheckPair(0);
    const auto folder = FRoot / "locked";
    std::filesystem::create_directory(folder);
    // An immutable folder refuses new files even to root, whom mode bits would not stop. The
    // folder exists and looks usable, so only the probe can find out.
    VltTest::TImmutable locked(folder);
    if (!locked.Active())
        QSKIP("this file system cannot make a folder immutable");
    FForm->edtSaveDir->setText(QString::fromStdString(folder.string()));
    FForm->dtpStart->setDate(QDate(2011, 1, 3));
    FForm->dtpEnd->setDate(QDate(2011, 1, 4));
    VltTest::TBoxAnswerer answerer;
    QVERIFY(!FForm->CheckInput());
    QCOMPARE(answerer.Seen.size(), 1);
    QCOMPARE(answerer.Seen[0].Text, ProbeMessage);
    // Nothing immutable can be deleted, so the flag has to come off before the temporary folder is
    // removed.
    locked.Release();
    QVERIFY(std::filesystem::is_empty(folder));
}

// The folder holds a user's file under the name Test.csv. The check has to pass, leave that file's
// bytes alone and add nothing: the count at the end must be the one file.
void VarnoltMainFmTest::probeKeepsTheUsersTestCsv()
{
    CheckPair(0);
    const auto folder = FRoot / "out";
    std::filesystem::create_directory(folder);
    WriteFile(folder / "Test.csv", "my own file\r\n");
    FForm->edtSaveDir->setText(QString::fromStdString(folder.string()));
    FForm->dtpStart->setDate(QDate(2011, 1, 3));
    FForm->dtpEnd->setDate(QDate(2011, 1, 4));
    VltTest::TBoxAnswerer answerer;
    QVERIFY(FForm->CheckInput());
    QCOMPARE(ReadFile(folder / "Test.csv"), std::string("my own file\r\n"));
    QCOMPARE(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

void VarnoltMainFmTest::unwritableSettings()
{
    // The stored check mark supplies the pair, so together with the dates and folder below all
    // input checks pass and the box must come from saving.
    WriteFile(FIniPath, "[Env]\nEUR/USD=1\n");
    QCOMPARE(::chmod(FIniPath.c_str(), 0444), 0);
    Restart();
    VltTest::TTestHttpServer server;
    FForm->Engine->BaseUrl = server.BaseUrl();
    FForm->edtSaveDir->setText(QString::fromStdString((FRoot / "out").string()));
    FForm->dtpStart->setDate(QDate(2011, 1, 3));
    FForm->dtpEnd->setDate(QDate(2011, 1, 5));
    const QString expected = QString::fromStdString(FIniPath.string()) + QStringLiteral(" に書き込めません");

    VltTest::TBoxAnswerer answerer;
    QTest::mouseClick(FForm->btnStart, Qt::LeftButton);
    // Close saves as well, so it meets the same error and raises the second box; the window then
    // has to stay open, since closing it would lose the user's changes.
    QTest::mouseClick(FForm->btnClose, Qt::LeftButton);
    QCOMPARE(answerer.Seen.size(), 2);
    for (const VltTest::TSeenBox& box : answerer.Seen) {
        QCOMPARE(box.Title, QStringLiteral("Dizevidezo"));
        QCOMPARE(box.Text, expected);
        QCOMPARE(box.Icon, QMessageBox::Critical);
    }
    // Start saves before it downloads, so a failed save has to stop the run before the first
    // request.
    QCOMPARE(server.Requests(), 0);
    QVERIFY(FForm->isEnabled());
    QVERIFY(FForm->isVisible());
    QCOMPARE(ReadFile(FIniPath), std::string("[Env]\nEUR/USD=1\n"));
}

// First closes the window without the button and finds nothing saved, then uses the button and
// checks the file's order: the pairs in list order, then URL, SaveDir and Chart.
void VarnoltMainFmTest::onlyTheCloseButtonSaves()
{
    CheckPair(5);
    FForm->close();
    QVERIFY(!std::filesystem::exists(FIniPath));
    Restart();
    QCOMPARE(FForm->FListView->item(5)->checkState(), Qt::Unchecked);
    CheckPair(5);
    FForm->cmbChart->setCurrentIndex(4);
    QTest::mouseClick(FForm->btnClose, Qt::LeftButton);
    QVERIFY(!FForm->isVisible());
    const std::string ini = ReadFile(FIniPath);
    QVERIFY(ini.starts_with("[Env]\nAUD/JPY=0\n"));
    QVERIFY(ini.find("EUR/GBP=1\n") != std::string::npos);
    QVERIFY(ini.ends_with(
        "URL=" + std::string(DefaultDataPageUrl) + "\nSaveDir=" + (ExeDir() / "Data").string() + "\nChart=4\n"));
    Restart();
    QCOMPARE(FForm->FListView->item(5)->checkState(), Qt::Checked);
    QCOMPARE(FForm->cmbChart->currentIndex(), 4);
}

void VarnoltMainFmTest::closeMakesTheSettingsFolder()
{
    // An installed program's settings folder, below the XDG configuration folder, may not exist yet.
    FIniPath = FRoot / "config" / "dizevidezo" / "Varnolt.ini";
    // The form has to be built again to take the new path; the one from init still points to the
    // old file.
    Restart();
    CheckPair(5);
    VltTest::TBoxAnswerer answerer;
    QTest::mouseClick(FForm->btnClose, Qt::LeftButton);
    QCOMPARE(answerer.Seen.size(), 0);
    QVERIFY(!FForm->isVisible());
    QVERIFY(ReadFile(FIniPath).find("\nEUR/GBP=1\n") != std::string::npos);
}

// The text in the box names a folder that is not the one expected: the dialog has to open on the
// program's folder all the same.
void VarnoltMainFmTest::browseDialog()
{
    FForm->edtSaveDir->setText(QStringLiteral("/somewhere/else"));
    struct TSeen
    {
        QString Caption;
        QString Selected;
        bool OkEnabled = false;
        bool OkEnabledOnRam = false; // on /dev/shm, a RAM file system on Linux
        QPoint Position;
        QPoint Expected;
    } seen;
    const QString exeDir = QString::fromStdString(ExeDir().string());
    // Queues a look at the dialog before it is opened, as the click on the browse button returns
    // only once the dialog is closed. The queued part records the state, selects `pick` and
    // presses OK or Cancel.
    auto inspect = [&seen](const QString& pick, bool confirm) {
        QTimer::singleShot(50, [&seen, pick, confirm] {
            auto* dialog = qobject_cast<TVltFolderDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen.Caption = dialog->lblCaption->text();
            seen.Selected = dialog->SelectedFolder();
            seen.OkEnabled = dialog->btnOK->isEnabled();
            const QRect area = dialog->screen()->availableGeometry();
            seen.Position = dialog->frameGeometry().topLeft();
            // Centred across the screen, with a third of the free height above it: an area 1080
            // high and a dialog 480 high give y = 200.
            seen.Expected = QPoint((area.width() - dialog->frameGeometry().width()) / 2,
                (area.height() - dialog->frameGeometry().height()) / 3);
            // Where /dev/shm is not a RAM drive the flag keeps its false, so the check further
            // down passes without testing anything.
            if (DriveKindOf("/dev/shm") == TDriveKind::Ram) {
                dialog->SelectFolder(QStringLiteral("/dev/shm"));
                seen.OkEnabledOnRam = dialog->btnOK->isEnabled();
            }
            dialog->SelectFolder(pick);
            (confirm ? dialog->btnOK : dialog->btnCancel)->click();
        });
    };
    inspect(exeDir, false);
    QTest::mouseClick(FForm->btnRef, Qt::LeftButton);
    QCOMPARE(seen.Caption, QStringLiteral("取得データの保存先"));
    QCOMPARE(seen.Selected, exeDir);
    const bool fixedDrives = !IsUnsteadyDrive(DriveKindOf(exeDir.toStdString())) && !IsUnsteadyDrive(DriveKindOf("/"));
    QCOMPARE(seen.OkEnabled, !IsUnsteadyDrive(DriveKindOf(exeDir.toStdString())));
    QVERIFY(!seen.OkEnabledOnRam);
    QCOMPARE(seen.Position, seen.Expected);
    QCOMPARE(FForm->edtSaveDir->text(), QStringLiteral("/somewhere/else")); // Cancel changes nothing
    // Clicking a disabled OK does nothing, so the dialog would stay open and the test would hang
    // in it.
    if (!fixedDrives)
        QSKIP("the build folder is not on a fixed drive, so OK cannot be pressed there");

    const QString parent = QFileInfo(exeDir).absolutePath();
    inspect(parent, true);
    QTest::mouseClick(FForm->btnRef, Qt::LeftButton);
    QCOMPARE(FForm->edtSaveDir->text(), parent);

    inspect(QStringLiteral("/"), true);
    QTest::mouseClick(FForm->btnRef, Qt::LeftButton);
    QCOMPARE(FForm->edtSaveDir->text(), QStringLiteral("/"));
}

// A folder deep among many siblings is in sight when the dialog opens and stays so while the tree
// loads the folders around it; the home folder is one click away above the tree.
void VarnoltMainFmTest::browseOpensWithTheFolderInView()
{
    // Sixty siblings make the tree taller than its view, so f57 is visible only if the dialog
    // scrolls to it.
    for (int i = 0; i < 60; ++i)
        std::filesystem::create_directories(FRoot / QString::asprintf("f%02d", i).toStdString() / "inner");
    const QString target = QString::fromStdString((FRoot / "f57" / "inner").string());
    TVltFolderDialog dialog(FForm.get());
    dialog.SetSelectFolderName(target);
    // The tree fills in the background; the folders on the way to the target are the ones that matter.
    QStringList waiting;
    // Walks up from the target's parent to the root, root included. For /tmp/x/f57/inner the list
    // is /tmp/x/f57, /tmp/x, /tmp and /. The target itself is left out, as only its ancestors have
    // to load for it to show.
    for (QString folder = QFileInfo(target).absolutePath();; folder = QFileInfo(folder).absolutePath()) {
        waiting << folder;
        if (QFileInfo(folder).isRoot())
            break;
    }
    auto* model = qobject_cast<QFileSystemModel*>(dialog.tvwFolders->model());
    QVERIFY(model);
    connect(model, &QFileSystemModel::directoryLoaded, &dialog,
        [&waiting](const QString& path) { waiting.removeAll(QDir::cleanPath(path)); });
    bool loaded = false;
    bool inView = false;
    QString selected;
    QString home;
    // Fires inside the event loop that Execute runs, so the whole inspection happens with the
    // dialog open. Results go into locals and are checked after it closes: a check that returned
    // early in here would skip the Cancel and leave the dialog open.
    QTimer::singleShot(0, &dialog, [&] {
        QTreeView* tree = dialog.tvwFolders;
        loaded = QTest::qWaitFor([&] { return waiting.isEmpty(); });
        QCoreApplication::processEvents(); // the sort that follows a load
        // The whole row has to lie inside the viewport; a partly hidden one does not count.
        // Waiting allows for a scroll that comes after the load.
        inView = QTest::qWaitFor([&] {
            const QRect rect = tree->visualRect(tree->currentIndex());
            return rect.isValid() && tree->viewport()->rect().contains(rect);
        });
        selected = dialog.SelectedFolder();
        // Without the button `home` stays empty and the comparison at the end fails.
        if (auto* toHome = dialog.findChild<QAbstractButton*>(QStringLiteral("btnHome"))) {
            QTest::mouseClick(toHome, Qt::LeftButton);
            home = dialog.SelectedFolder();
        }
        dialog.btnCancel->click();
    });
    QVERIFY(!dialog.Execute());
    QVERIFY2(loaded, qPrintable(waiting.join(QLatin1Char(' '))));
    QCOMPARE(selected, target);
    QVERIFY(inView);
    QCOMPARE(home, QDir::cleanPath(QDir::homePath()));
}

// From the window to the CSV files: three pairs, two timeframes, against a loopback service.
void VarnoltMainFmTest::wholeRunFromTheWindow()
{
    VltTest::TTestHttpServer server;
    // Dates are day numbers, so adding i steps through the days.
    const double first = EncodeDate(2011, 1, 3);
    std::map<std::string, std::string> days;
    for (int i = 0; i < 3; ++i) {
        const TCalendarDate d = DecodeDate(first + i);
        char date[16];
        std::snprintf(date, sizeof date, "%04d%02d%02d", d.Year, d.Month, d.Day);
        const std::string name = FormatDdMmYy(first + i);
        // Kept under the ddmmyy name, such as 030111, so the expected files can be worked out
        // below from the very text that was served.
        days[name] = DayText(date);
        server.SetAnswer(
            VltTest::ArchivePath(first + i), { 200, VltTest::MakeZip({ { name + ".txt", days[name] } }), {} });
    }
    FForm->Engine->BaseUrl = server.BaseUrl();
    const auto out = FRoot / "out";
    for (int pair : { 7, 10, 17 }) // EUR/USD, GBP/USD, XAU/USD
        CheckPair(pair);
    FForm->edtSaveDir->setText(QString::fromStdString(out.string()));
    FForm->dtpStart->setDate(QDate(2011, 1, 3));
    // The end date itself is not fetched: from the 3rd to the 6th makes the three archives of the
    // 3rd, 4th and 5th, as the request count confirms.
    FForm->dtpEnd->setDate(QDate(2011, 1, 6));

    bool disabledDuringRun = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, [&] { disabledDuringRun |= !FForm->isEnabled(); });
    // An interval of 0 fires whenever the event loop is idle. The run happens inside the click, so
    // this is how the test sees the window while it is disabled.
    watcher.start(0);
    VltTest::TBoxAnswerer answerer;
    // Timeframe 0 keeps every line; 4 keeps the lines on the full hour, a quarter of them here.
    for (int chart : { 0, 4 }) {
        FForm->cmbChart->setCurrentIndex(chart);
        QTest::mouseClick(FForm->btnStart, Qt::LeftButton);
        QVERIFY(answerer.Seen.isEmpty());
        const auto chartDir = out / std::string(ChartNames[static_cast<std::size_t>(chart)]);
        for (const char* code : { "EURUSD", "GBPUSD", "XAUUSD" }) {
            std::string expected;
            for (const char* day : { "030111", "040111", "050111" }) {
                std::istringstream lines(days[day]);
                for (std::string line; std::getline(lines, line);) {
                    line.pop_back(); // the CR
                    // The search from 7 finds the comma after the date, at 15. The time starts at
                    // 16, so 15 + 3 = 18 is its minutes: EURUSD,20110103,011500 gives 15 and is
                    // dropped.
                    if (line.starts_with(code) && (chart == 0 || line.substr(line.find(',', 7) + 3, 2) == "00"))
                        expected += line + "\r\n";
                }
            }
            QCOMPARE(ReadFile(chartDir / (std::string(code) + ".csv")), expected);
        }
        // USDJPY is in every day's text but was not checked, so it gets no file.
        QVERIFY(!std::filesystem::exists(chartDir / "USDJPY.csv"));
    }
    QVERIFY(disabledDuringRun);
    QVERIFY(FForm->isEnabled());
    QCOMPARE(server.Requests(), 3); // the second run takes the archives from the cache
    QVERIFY(!std::filesystem::exists(out / "Test.csv"));
    const std::string ini = ReadFile(FIniPath);
    QVERIFY(ini.find("EUR/USD=1\nGBP/CHF=0\nGBP/JPY=0\nGBP/USD=1\n") != std::string::npos);
    // Start saves the settings too, so the file holds the timeframe of the second run.
    QVERIFY(ini.ends_with("SaveDir=" + out.string() + "\nChart=4\n"));
}

// Another window or a scheduled job writes into the same timeframe folder: Start says so in an
// information box naming the folder, and touches nothing.
void VarnoltMainFmTest::startRefusedWhileAnotherRunWrites()
{
    VltTest::TTestHttpServer server;
    FForm->Engine->BaseUrl = server.BaseUrl();
    const auto out = FRoot / "out";
    // The folder carries the name of timeframe 0, which is the one selected below.
    const auto chart = out / "1分足";
    std::filesystem::create_directories(chart);
    VltTest::WriteFile(chart / "EURUSD.csv", "the other run's");
    const int other = ::open((chart / std::string(RunLockName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(other >= 0);
    // flock belongs to the open file, not to the process, so this second handle shuts the form's
    // engine out although both run in the same program.
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    CheckPair(7);
    FForm->edtSaveDir->setText(QString::fromStdString(out.string()));
    FForm->dtpStart->setDate(QDate(2011, 1, 3));
    FForm->dtpEnd->setDate(QDate(2011, 1, 6));
    FForm->cmbChart->setCurrentIndex(0);
    VltTest::TBoxAnswerer answerer;
    QTest::mouseClick(FForm->btnStart, Qt::LeftButton);
    ::close(other);
    QCOMPARE(answerer.Seen.size(), 1);
    QCOMPARE(answerer.Seen[0].Title, QStringLiteral("情報"));
    QCOMPARE(answerer.Seen[0].Icon, QMessageBox::Information);
    QVERIFY2(answerer.Seen[0].Text.contains(QString::fromStdString(chart.string())), qPrintable(answerer.Seen[0].Text));
    // The refusal has to come before any download, and the check below shows that the other run's
    // file was not touched either.
    QCOMPARE(server.Requests(), 0);
    QCOMPARE(VltTest::ReadFile(chart / "EURUSD.csv"), std::string("the other run's"));
    QVERIFY(FForm->isEnabled());
}

// Supplies main with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(VarnoltMainFmTest)
#include "VarnoltMainFmTest.moc"
