// SPDX-License-Identifier: MIT
#include "VarnoltMainFm.h"

#include "VltDate.h"
#include "VltFile.h"
#include "VltFolderDialog.h"
#include "VltMessageBox.h"
#include "VltProgFm.h"
#include "VltTables.h"
#include "VltText.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Vlt {

namespace {

// Builds the window that gathers the inputs of a fetch run, checks them and hands them to the
// engine. The constructor lays out the controls, opens the settings, creates the engine with its
// progress form and then fills the controls from the settings. Start goes through CheckInput,
// copies the controls into the engine, saves the settings and calls Execute with the window
// disabled until it returns. The button handlers run inside Guarded, which turns an exception into
// a message box. The window owns both settings and engine, and the engine borrows the settings by
// raw pointer.
const QString LayoutFontFamily = QStringLiteral("ＭＳ Ｐゴシック");

QString FromUtf8(std::string_view s)
{
    // The length goes along because a string_view need not end in a zero byte.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Text is blank when TrimEx leaves nothing of its CP932 form.
bool IsBlankText(const QString& text)
{
    return TrimEx(Utf8ToCp932(text.toStdString())).empty();
}

// The parent given here owns the new widget, so no control is deleted by hand.
template <typename T> T* Make(QWidget* parent, const char* name, QRect geometry)
{
    auto* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// Labels keep their place and height and widen with their text, so it always shows in one line.
QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, const char* text)
{
    auto* label = Make<QLabel>(parent, name, geometry);
    label->setText(QString::fromUtf8(text));
    // A text 160 pixels wide in a 148-pixel box gives a label of 161; a shorter text keeps the
    // 148. The measure uses the font inherited from the parent, so that font must be set first.
    label->resize(
        std::max(geometry.width(), label->fontMetrics().horizontalAdvance(label->text()) + 1), geometry.height());
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, QRect geometry, const char* caption)
{
    auto* button = Make<QPushButton>(parent, name, geometry);
    button->setText(QString::fromUtf8(caption));
    button->setAutoDefault(false);
    return button;
}

// A date picker as the Windows control behaves: one tab stop, the arrow keys Left and Right move
// between year, month and day, and typing a whole field moves on to the next.
class TVltDatePicker : public QDateEdit
{
public:
    using QDateEdit::QDateEdit;

protected:
    // Goes past QDateEdit's version, which would step through the date's fields before Tab leaves
    // the control.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }

    void keyPressEvent(QKeyEvent* event) override
    {
        const bool left = event->key() == Qt::Key_Left;
        // With a modifier held, an arrow key falls through to the base class.
        if ((left || event->key() == Qt::Key_Right) && event->modifiers() == Qt::NoModifier) {
            const int target = currentSectionIndex() + (left ? -1 : 1);
            // With three fields, Left on field 0 gives -1 and Right on field 2 gives 3; both are
            // out of range and move nothing. QDateEdit's version is named explicitly because the
            // override above would take the focus out of the picker.
            if (target >= 0 && target < sectionCount())
                QDateEdit::focusNextPrevChild(!left); // selects the neighbouring field
            // Accepted even when nothing moved, so the key does not travel on to the parent.
            event->accept();
            return;
        }
        QDateEdit::keyPressEvent(event);
    }
};

// The pair list's items are as tall as a Windows list view's: its 16-pixel check-box images and
// one pixel between items, so the boxes of neighbouring items do not touch.
class TListItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Only raises the height: a hint of 14 becomes 17, while a larger font's 20 stays 20.
        size.setHeight(std::max(size.height(), ListItemHeight));
        return size;
    }

    static constexpr int ListItemHeight = 17;
};

// The pickers are Japanese whatever the system's locale: the short date format yyyy/MM/dd, and a
// calendar with Japanese month and weekday names whose weeks start on Sunday.
QDateEdit* MakeDatePicker(QWidget* parent, const char* name, QRect geometry)
{
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    auto* picker = new TVltDatePicker(parent);
    picker->setObjectName(QString::fromLatin1(name));
    picker->setGeometry(geometry);
    picker->setLocale(japanese);
    // Must come before setCalendarWidget, which Qt refuses while the popup is off.
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(japanese.dateFormat(QLocale::ShortFormat));
    picker->setMinimumDate(QDate(100, 1, 1)); // an early date must reach the start-date check
    // Parented to the picker because setCalendarWidget does not take ownership.
    auto* calendar = new QCalendarWidget(picker);
    calendar->setLocale(japanese);
    calendar->setFirstDayOfWeek(Qt::Sunday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    picker->setCalendarWidget(calendar);
    return picker;
}

// Start and end dates both pass through here, so the added time of day cancels out of their
// difference.
double DaySerial(const QDate& date)
{
    return EncodeDate(date.year(), date.month(), date.day()) + PickerTimeOfDay;
}

// Reports an error that escaped a handler, as the program does for every button.
template <typename F> void Guarded(QWidget* parent, F&& handler)
{
    // Qt does not support exceptions that leave a slot, so the button handlers put their whole
    // body in here.
    try {
        handler();
    } catch (const std::exception& e) {
        ShowError(parent, QString::fromUtf8(e.what()));
    }
}

} // namespace

void InstallFontSubstitution()
{
    // An installed font of that name wins; the substitute is added only when the family is absent.
    // The font database needs the QApplication to exist.
    if (!QFontDatabase::families().contains(LayoutFontFamily))
        QFont::insertSubstitution(LayoutFontFamily, QStringLiteral("IPAPGothic"));
}

// The order matters: LoadSettings needs both the controls and IniFile, so it comes last.
TVarnoltMainForm::TVarnoltMainForm(QWidget* owner, const std::filesystem::path& iniFileName)
    : QWidget(owner)
{
    BuildLayout();
    IniFile = std::make_unique<TVltIniFile>(iniFileName);
    auto progress = std::make_unique<TVltProgForm>();
    // Form and engine refer to each other. The engine takes the form over, which empties
    // `progress`, so this raw pointer is kept to set the form's side of the link afterwards.
    TVltProgForm* form = progress.get();
    Engine = std::make_unique<TVarnoltEngine>(this, std::move(progress));
    form->Engine = Engine.get();
    LoadSettings();
}

TVarnoltMainForm::~TVarnoltMainForm()
{
    // The engine goes first: its Settings may point at the object in IniFile, which has to outlive
    // it.
    Engine.reset();
    IniFile.reset();
}

void TVarnoltMainForm::BuildLayout()
{
    InstallFontSubstitution();
    setObjectName(QStringLiteral("VarnoltMainForm"));
    setWindowTitle(QStringLiteral("過去のDizevidezo"));
    // With CustomizeWindowHint the window asks only for the decorations listed: a title and a
    // close button, no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The controls sit at absolute positions without a layout, so a resized window would not
    // rearrange them.
    setFixedSize(468, 407);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    QFont font(LayoutFontFamily);
    // Pixels rather than points keep the text in step with the fixed geometry at any screen
    // resolution. Set before the children are made, so that they inherit it.
    font.setPixelSize(12);
    setFont(font);

    btnStart = MakeButton(this, "btnStart", { 256, 376, 97, 25 }, "開始(&S)");
    PageControl1 = Make<QTabWidget>(this, "PageControl1", { 8, 8, 449, 361 });
    btnClose = MakeButton(this, "btnClose", { 360, 376, 97, 25 }, "閉じる(&X)");
    tabBase = new QWidget;
    tabBase->setObjectName(QStringLiteral("tabBase"));
    // The page becomes a child of the tab control here and so gets the form's font; labels made on
    // it earlier would be measured with the wrong one.
    PageControl1->addTab(tabBase, QStringLiteral("基本設定"));
    PageControl1->setCurrentWidget(tabBase);

    Label1 = MakeLabel(tabBase, "Label1", { 8, 8, 148, 12 }, "Forexite ダウンロード先URL：");
    edtURL = Make<QLineEdit>(tabBase, "edtURL", { 8, 24, 425, 20 });
    edtURL->setText(FromUtf8(DefaultDataPageUrl));
    Label5 = MakeLabel(tabBase, "Label5", { 8, 56, 52, 12 }, "通貨ペア：");
    FListView = Make<QListWidget>(tabBase, "FListView", { 8, 72, 201, 177 });
    FListView->setViewMode(QListView::ListMode);
    FListView->setFlow(QListView::TopToBottom);
    // With the top-to-bottom flow, items that do not fit below continue in a new column.
    FListView->setWrapping(true);
    FListView->setResizeMode(QListView::Adjust);
    // The list does not own its delegate, so the delegate gets the list as its parent.
    FListView->setItemDelegate(new TListItemDelegate(FListView));
    Label6 = MakeLabel(tabBase, "Label6", { 8, 256, 252, 12 }, "※取得したい通貨ペアにチェックをつけてください。");
    Label2 = MakeLabel(tabBase, "Label2", { 224, 56, 90, 12 }, "取得期間の指定：");
    dtpStart = MakeDatePicker(tabBase, "dtpStart", { 224, 72, 105, 20 });
    // The earliest start CheckInput accepts. Neither date is kept in the settings, so a new window
    // begins from this one again.
    dtpStart->setDate(QDate(2001, 1, 1));
    Label3 = MakeLabel(tabBase, "Label3", { 333, 76, 22, 12 }, "から");
    dtpEnd = MakeDatePicker(tabBase, "dtpEnd", { 224, 104, 105, 20 });
    Label4 = MakeLabel(tabBase, "Label4", { 333, 108, 96, 12 }, "までを取得します。");
    Label8 = MakeLabel(tabBase, "Label8", { 224, 144, 78, 12 }, "時間足の指定：");
    cmbChart = Make<QComboBox>(tabBase, "cmbChart", { 224, 160, 145, 20 });
    cmbChart->setEditable(false);
    Label7 = MakeLabel(tabBase, "Label7", { 8, 288, 123, 12 }, "取得データの保存場所：");
    edtSaveDir = Make<QLineEdit>(tabBase, "edtSaveDir", { 8, 304, 345, 20 });
    btnRef = MakeButton(tabBase, "btnRef", { 360, 301, 75, 25 }, "参照(&R)...");

    // Tab order: the window's own controls, then the page's.
    setTabOrder(btnStart, PageControl1);
    // Each call puts its second widget right after its first, so the calls have to follow the
    // chain from front to back.
    setTabOrder(PageControl1, btnClose);
    setTabOrder(edtURL, FListView);
    setTabOrder(FListView, dtpStart);
    setTabOrder(dtpStart, dtpEnd);
    setTabOrder(dtpEnd, edtSaveDir);
    setTabOrder(edtSaveDir, btnRef);
    setTabOrder(btnRef, cmbChart);

    connect(btnStart, &QPushButton::clicked, this, &TVarnoltMainForm::btnStartClick);
    connect(btnClose, &QPushButton::clicked, this, &TVarnoltMainForm::btnCloseClick);
    connect(btnRef, &QPushButton::clicked, this, &TVarnoltMainForm::btnRefClick);
}

// Adds the pairs in PairNames order, so row i is pair i; SaveSettings and CheckInput index the
// list on that rule. It appends to the list without clearing it and is called once, from the
// constructor.
void TVarnoltMainForm::LoadSettings()
{
    for (int i = 0; i < PairCount; ++i) {
        const std::string_view name = PairNames[static_cast<std::size_t>(i)];
        // The trailing blank is for display only; the settings key is the bare name. Passing the
        // list as parent also adds the item to it.
        auto* item = new QListWidgetItem(FromUtf8(name) + QLatin1Char(' '), FListView);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(IniFile->ReadBool(SettingsSection, name, false) ? Qt::Checked : Qt::Unchecked);
    }
    cmbChart->clear();
    for (const std::string_view name : ChartNames)
        cmbChart->addItem(FromUtf8(name));
    edtURL->setText(QString::fromStdString(IniFile->ReadString(SettingsSection, "URL", DefaultDataPageUrl)));
    edtSaveDir->setText(
        QString::fromStdString(IniFile->ReadString(SettingsSection, "SaveDir", DefaultSaveDir().string())));
    const int chart = IniFile->ReadInteger(SettingsSection, "Chart", 0);
    // A stored index outside the list selects nothing (-1), and CheckInput then asks for a
    // timeframe.
    cmbChart->setCurrentIndex(IsChartIndex(chart) ? chart : -1);
    dtpEnd->setDate(QDate::currentDate());
}

void TVarnoltMainForm::SaveSettings()
{
    // An installed program's settings folder is made on its first save; a failure shows in the write.
    ForceDirectories(IniFile->FileName().parent_path());
    for (int i = 0; i < PairCount; ++i)
        IniFile->WriteBool(
            SettingsSection, PairNames[static_cast<std::size_t>(i)], FListView->item(i)->checkState() == Qt::Checked);
    IniFile->WriteString(SettingsSection, "URL", edtURL->text().toStdString());
    IniFile->WriteString(SettingsSection, "SaveDir", edtSaveDir->text().toStdString());
    IniFile->WriteInteger(SettingsSection, "Chart", cmbChart->currentIndex());
    IniFile->UpdateFile();
}

// Centres the window on its first show only; FPlaced lets later shows keep the place the user gave
// it.
void TVarnoltMainForm::showEvent(QShowEvent* event)
{
    if (!FPlaced) {
        FPlaced = true;
        if (const QScreen* screen = this->screen()) {
            // The frame includes the title bar, and the available geometry leaves out panels, so
            // the whole window is centred in the free area.
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

// When saving throws, close() is not reached: the error is shown and the window stays open with
// its inputs.
void TVarnoltMainForm::btnCloseClick()
{
    Guarded(this, [this] {
        SaveSettings();
        close();
    });
}

void TVarnoltMainForm::btnRefClick()
{
    Guarded(this, [this] {
        TVltFolderDialog dialog(this);
        dialog.SetCaption(QStringLiteral("取得データの保存先"));
        dialog.SetSelectFolderName(
            QString::fromStdString(BrowseStartDir(ExeDir(), edtSaveDir->text().toStdString()).string()));
        // A cancelled dialog leaves the typed folder as it was.
        if (dialog.Execute())
            edtSaveDir->setText(dialog.FolderName());
    });
}

// Tests by really creating, writing and closing a file, which also shows up a full or read-only
// disk. The folder must exist already.
bool TVarnoltMainForm::ProbeWrite(const QString& folder)
{
    // The probe never touches a file the user keeps: it takes the first name not in use.
    const std::string base = folder.toStdString() + "/Test";
    // Tries Test.csv, Test~1.csv and so on up to Test~99.csv; with all 100 taken the probe fails.
    for (int n = 0; n < 100; ++n) {
        const std::string path = base + (n == 0 ? std::string() : "~" + std::to_string(n)) + ".csv";
        // O_EXCL makes the call fail on an existing file instead of opening it, so the unlink
        // below removes only a file made here.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a taken name is worth another try; an error such as a missing permission would
            // come back for the next name too.
            if (errno == EEXIST)
                continue;
            return false;
        }
        static constexpr char Content[] = "Test\r\n";
        // Six bytes are the four letters, CR and LF, without the closing zero. The results are
        // stored rather than returned at once, so that the file is closed and removed even after a
        // failed write.
        const bool written = ::write(fd, Content, 6) == 6;
        const bool closed = ::close(fd) == 0;
        const bool exists = PathExists(path);
        ::unlink(path.c_str());
        return written && closed && exists;
    }
    return false;
}

// Stops at the first check that fails, so the user sees one message at a time. CheckInput may
// change things: it can reset the URL and create the save folder.
bool TVarnoltMainForm::CheckInput()
{
    bool anyPair = false;
    for (int i = 0; i < PairCount && !anyPair; ++i)
        anyPair = FListView->item(i)->checkState() == Qt::Checked;
    if (!anyPair) {
        ShowInformation(
            this, QStringLiteral("通貨ペアが選択されていません。\n一つ以上の通貨ペアにチェックをつけてください。"));
        return false;
    }

    const QString url = edtURL->text();
    if (IsBlankText(url) || !url.contains(QStringLiteral("http://"), Qt::CaseSensitive)) {
        // Even after a reset the run does not start: the user sees the restored address and
        // presses Start again.
        if (AskConfirmation(this, QStringLiteral("ForexiteのURLの指定が正しくありません。\n初期化しますか？")))
            edtURL->setText(FromUtf8(DefaultDataPageUrl));
        return false;
    }

    const QString folder = edtSaveDir->text();
    // Creates the folder when it is missing, so this check has to come before ProbeWrite, which
    // writes into it.
    if (IsBlankText(folder) || !ForceDirectories(folder.toStdString())) {
        ShowInformation(this, QStringLiteral("取得データの保存場所の指定が正しくありません。"));
        return false;
    }

    if (dtpStart->date() < QDate(2001, 1, 1)) {
        ShowInformation(this, QStringLiteral("2001/01/01以前のデータを取得することはできません。"));
        return false;
    }

    // Equal dates are refused as well: 5 March to 5 March fails, 5 March to 6 March passes.
    if (dtpEnd->date() <= dtpStart->date()) {
        ShowInformation(this, QStringLiteral("取得期間の設定が正しくありません。"));
        return false;
    }

    if (!ProbeWrite(folder)) {
        ShowInformation(this,
            QStringLiteral("取得データの保存場所フォルダにファイルを保存することができません。\n"
                           "フォルダのプロパティから書き込み権限があるか確認してください。"));
        return false;
    }

    // A stored timeframe outside the list leaves nothing selected; the run needs one.
    if (!IsChartIndex(cmbChart->currentIndex())) {
        ShowInformation(this, QStringLiteral("時間足が選択されていません。\n時間足の指定から一つ選んでください。"));
        return false;
    }
    return true;
}

void TVarnoltMainForm::btnStartClick()
{
    Guarded(this, [this] {
        if (!CheckInput())
            return;
        Engine->StartDate = DaySerial(dtpStart->date());
        Engine->EndDate = DaySerial(dtpEnd->date());
        Engine->SaveDir = edtSaveDir->text().toStdString();
        Engine->ChartIndex = cmbChart->currentIndex();
        // Lent, not handed over: the window keeps ownership of the settings.
        Engine->Settings = IniFile.get();
        // Saved before the window is disabled: if this throws, no run starts and the window stays
        // usable.
        SaveSettings();
        // Keeps the user from changing inputs or pressing Start again during the run; each way out
        // below enables the window again.
        setEnabled(false);
        try {
            Engine->Execute();
        } catch (const ERunLocked& e) {
            // Another window or a scheduled job is writing the same files: nothing was touched.
            setEnabled(true);
            ShowInformation(this,
                QStringLiteral("保存先フォルダ %1 は他の取得処理が使用中です。\n"
                               "その処理が終わってから開始してください。")
                    .arg(QString::fromStdString(e.ChartDir.string())));
            return;
        } catch (...) {
            // Enabled before the error goes on to Guarded, so its message box does not open over a
            // disabled window.
            setEnabled(true);
            throw;
        }
        setEnabled(true);
    });
}

} // namespace Vlt
