// SPDX-License-Identifier: MIT
#include "VltProgFm.h"
#include "VltEngine.h"
#include "VltMessageBox.h"
#include "VltProgressBar.h"

#include <QtTest>
#include <QtWidgets>
#include <climits>

using namespace Vlt;

namespace {

// Answers the next modal message box from inside its event loop and keeps what the box showed.
// `Answer` is a button text to click, or empty to press Escape.
class TBoxAnswerer : public QObject
{
public:
    // Construct it just before the call that opens the box: that call blocks, so nothing placed
    // after it could answer.
    explicit TBoxAnswerer(QString answer)
        : FAnswer(std::move(answer))
    {
        // A zero timer fires only once an event loop runs, so the first look happens inside the
        // box's own loop.
        Schedule();
    }

    // Stays false when no box came, and the fields below then keep their defaults.
    bool Seen = false;
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons;
    QString DefaultButton;
    QString EscapeButton;
    bool Modal = false;

private:
    // With this as the context object, Qt drops a pending call when the answerer is destroyed.
    void Schedule()
    {
        QTimer::singleShot(0, this, [this] { TryAnswer(); });
    }

    void TryAnswer()
    {
        // The cast gives null both for no modal widget and for one that is not a message box;
        // either way the look is repeated.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            // The box may not be up yet; give up after a while so a box that never comes ends it.
            if (++FTries < 50)
                Schedule();
            return;
        }
        // Everything is copied before a button is pressed, since the click ends the box and the
        // widget may be gone afterwards.
        Seen = true;
        Caption = box->windowTitle();
        Text = box->text();
        Icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            Buttons << button->text();
        DefaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        EscapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        Modal = box->isModal();
        // Texts are compared whole, mnemonic included, so an answer must read "はい(&Y)" and not
        // just "はい". An empty answer matches nothing and falls through to Escape.
        for (QAbstractButton* button : box->buttons())
            if (!FAnswer.isEmpty() && button->text() == FAnswer) {
                // Return at once, or the Escape below would also go to a box that has just been
                // answered.
                button->click();
                return;
            }
        // No such button (the recorded buttons tell): dismiss the box so the test goes on.
        QTest::keyClick(box, Qt::Key_Escape);
    }

    QString FAnswer;
    // Counts failed looks: the first plus 49 repeats makes 50, after which no timer is set and
    // Seen stays false.
    int FTries = 0;
};

const QColor Marker(0, 0, 255);
const QColor White(255, 255, 255);
const QColor Grey(0x80, 0x80, 0x80);

// Compares each channel on its own and ignores alpha. With tolerance 8, a green of 247 matches an
// expected 255 and 246 does not; 0 demands equality.
bool Near(QRgb pixel, const QColor& expected, int tolerance = 8)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance
        && std::abs(qGreen(pixel) - expected.green()) <= tolerance
        && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QByteArray Describe(int x, int y, QRgb pixel)
{
    // The mask drops the alpha byte and the padding keeps six digits, so the marker 0xFF0000FF
    // prints as 0000ff.
    const QString colour = QStringLiteral("%1").arg(pixel & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    return QStringLiteral("pixel (%1, %2) is #%3").arg(x).arg(y).arg(colour).toUtf8();
}

// The bar drawn over a blue ground, so the pixels it leaves alone stay blue.
QImage Render(TVltProgressBar& bar)
{
    QImage image(bar.size(), QImage::Format_ARGB32);
    image.fill(Marker);
    // DrawWindowBackground is left out of the flags, since a background painted first could cover
    // the blue ground.
    bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QFont DialogFont()
{
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);
    return font;
}

} // namespace

class VltProgFmTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the tests. A slot ending in _data fills the table for
    // the test of the same name, which then runs once per row.
    void initTestCase();

    void percent_data();
    void percent();
    void level_data();
    void level();
    void barPicture_data();
    void barPicture();

    void layout_data();
    void layout();
    void window();
    void progressOperations();
    void showUpdateClose();
    void paintedFromTheMomentItAppears();
    void staysOpen();

    void abortWithoutEngine();
    void abortAnswers_data();
    void abortAnswers();
    void informationBox();
};

// The substitution holds for the whole process. window() can still expect the original family,
// because QFont::family() returns the name asked for, not the substitute.
void VltProgFmTest::initTestCase()
{
    // As the program does, so the labels and the bar use the font they are laid out for.
    QFont::insertSubstitution(QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"));
}

void VltProgFmTest::percent_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("expected");
    QTest::newRow("designed") << 50 << 0 << 100 << 50;
    QTest::newRow("start") << 0 << 0 << 10 << 0;
    QTest::newRow("one of ten") << 1 << 0 << 10 << 10;
    QTest::newRow("one third down") << 1 << 0 << 3 << 33;
    QTest::newRow("two thirds up") << 2 << 0 << 3 << 67;
    // 100 / 8 is 12.5 and must come out as 13, so truncating would fail here.
    QTest::newRow("half rounds up") << 1 << 0 << 8 << 13;
    QTest::newRow("done") << 365 << 0 << 365 << 100;
    // An empty range gives 0 instead of a division by zero, here and in the next row.
    QTest::newRow("max 0") << 5 << 0 << 0 << 0;
    QTest::newRow("max equals min") << 7 << 3 << 3 << 0;
    // 1100 / 10 is 110: the percentage is not clamped, so its users must cope with values over
    // 100.
    QTest::newRow("past max") << 11 << 0 << 10 << 110;
    QTest::newRow("negative") << -1 << 0 << 10 << -10;
    // 5 / (15 - 5) gives 50; subtracting min from the position as well would give 0.
    QTest::newRow("range, not position, minus min") << 5 << 5 << 15 << 50;
    QTest::newRow("no overflow") << INT_MAX << 0 << INT_MAX << 100;
    // The true result, INT_MAX * 100, does not fit an int, so INT_MAX is expected as the ceiling.
    QTest::newRow("beyond int") << INT_MAX << 0 << 1 << INT_MAX;
}

void VltProgFmTest::percent()
{
    QFETCH(int, position);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, expected);
    QCOMPARE(TVltProgressBar::Percent(position, min, max), expected);
}

// The rows sit on both sides of each threshold: levels 1, 2 and 3 start at 70, 90 and 100, and
// everything lower, negatives included, is level 0.
void VltProgFmTest::level_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("level");
    QTest::newRow("negative") << -5 << 0;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("69") << 69 << 0;
    QTest::newRow("70") << 70 << 1;
    QTest::newRow("89") << 89 << 1;
    QTest::newRow("90") << 90 << 2;
    QTest::newRow("99") << 99 << 2;
    QTest::newRow("100") << 100 << 3;
    QTest::newRow("150") << 150 << 3;
}

void VltProgFmTest::level()
{
    QFETCH(int, percent);
    QFETCH(int, level);
    QCOMPARE(TVltProgressBar::Level(percent), level);
}

// The bar as it appears in the dialog, 281 x 18. `level` -1 means no fill at all.
void VltProgFmTest::barPicture_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("strong");
    QTest::addColumn<QString>("pale");
    const QString green = QStringLiteral("#00ff00"), greenTo = QStringLiteral("#e1ffe1");
    const QString yellow = QStringLiteral("#ffff00"), yellowTo = QStringLiteral("#ffffca");
    const QString orange = QStringLiteral("#ffa953"), orangeTo = QStringLiteral("#ffd3a8");
    const QString red = QStringLiteral("#ff0000"), redTo = QStringLiteral("#ffcaca");
    for (int position = 1; position <= 6; ++position)
        QTest::addRow("%d of 10", position) << position << 10 << position * 10 << 0 << green << greenTo;
    QTest::newRow("7 of 10") << 7 << 10 << 70 << 1 << yellow << yellowTo;
    QTest::newRow("8 of 10") << 8 << 10 << 80 << 1 << yellow << yellowTo;
    QTest::newRow("9 of 10") << 9 << 10 << 90 << 2 << orange << orangeTo;
    QTest::newRow("10 of 10") << 10 << 10 << 100 << 3 << red << redTo;
    QTest::newRow("69 of 100") << 69 << 100 << 69 << 0 << green << greenTo;
    QTest::newRow("past max") << 12 << 10 << 120 << 3 << red << redTo;
    // Level(0) is 0, yet nothing is filled at 0 percent or below, so these rows use -1, which
    // Level itself is not expected to return. Their colours stay unused.
    QTest::newRow("position 0") << 0 << 10 << 0 << -1 << QString() << QString();
    QTest::newRow("max 0") << 4 << 0 << 0 << -1 << QString() << QString();
    QTest::newRow("negative") << -3 << 10 << -30 << -1 << QString() << QString();
}

void VltProgFmTest::barPicture()
{
    QFETCH(int, position);
    QFETCH(int, max);
    QFETCH(int, percent);
    QFETCH(int, level);
    QFETCH(QString, strong);
    QFETCH(QString, pale);

    TVltProgressBar bar;
    bar.setFont(DialogFont());
    bar.resize(281, 18);
    bar.SetMax(max);
    bar.SetPosition(position);
    QCOMPARE(bar.Percent(), percent);
    QCOMPARE(TVltProgressBar::PercentText(bar.Percent()), QString::number(percent) + QLatin1Char('%'));
    const QImage image = Render(bar);
    const int w = image.width(), h = image.height();
    const int middle = h / 2;

    // Outline, white ground and corners that show what lies behind.
    QVERIFY2(Near(image.pixel(w / 2, 0), Grey, 0), Describe(w / 2, 0, image.pixel(w / 2, 0)));
    QVERIFY2(Near(image.pixel(w / 2, h - 1), Grey, 0), Describe(w / 2, h - 1, image.pixel(w / 2, h - 1)));
    QVERIFY2(Near(image.pixel(0, middle), Grey, 0), Describe(0, middle, image.pixel(0, middle)));
    QVERIFY2(Near(image.pixel(w - 1, middle), Grey, 0), Describe(w - 1, middle, image.pixel(w - 1, middle)));
    for (const QPoint corner : { QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1) })
        QVERIFY2(image.pixel(corner) == Marker.rgb(), Describe(corner.x(), corner.y(), image.pixel(corner)));
    // Column 1 is the white margin between the outline and the fill.
    QVERIFY(Near(image.pixel(1, middle), White, 0));

    // The percentage is written in the middle: some dark pixels there.
    bool ink = false;
    // Scans columns 120 to 159 and rows 4 to 13. The darkest fill, pure red, has a qGray of 87, so
    // it cannot pass for text under the limit of 60.
    for (int x = w / 2 - 20; x < w / 2 + 20 && !ink; ++x)
        for (int y = 4; y < h - 4 && !ink; ++y)
            ink = qGray(image.pixel(x, y)) < 60;
    QVERIFY(ink);

    // Rows 3 and h - 4 lie inside the fill but above and below the text.
    const int rows[] = { 3, h - 4 };
    if (level < 0) {
        for (int x = 2; x < w - 2; x += 5)
            for (int y : rows)
                QVERIFY2(Near(image.pixel(x, y), White, 0), Describe(x, y, image.pixel(x, y)));
        QVERIFY2(Near(image.pixel(4, middle), White, 0), Describe(4, middle, image.pixel(4, middle)));
        return;
    }
    // The fill: strong colour in the middle row, pale at its top and bottom rows, none in the margin.
    QVERIFY2(Near(image.pixel(4, middle), QColor(strong)), Describe(4, middle, image.pixel(4, middle)));
    QVERIFY2(Near(image.pixel(4, 2), QColor(pale)), Describe(4, 2, image.pixel(4, 2)));
    QVERIFY2(Near(image.pixel(4, h - 3), QColor(pale)), Describe(4, h - 3, image.pixel(4, h - 3)));
    QVERIFY2(Near(image.pixel(4, 1), White, 0), Describe(4, 1, image.pixel(4, 1)));

    // Its extent: p % of the 277 pixels between the margins, never past the right margin.
    const int inner = w - 4;
    // Integer division rounds down: at 70 percent 277 * 70 / 100 is 193, so end is 195, column 193
    // must be filled and column 198 white. Anything over 100 percent counts as 100.
    const int end = 2 + inner * std::min(percent, 100) / 100;
    for (int y : rows) {
        const QRgb start = image.pixel(4, y);
        // Without this check a bar with no fill would pass the next comparison, white against
        // white.
        QVERIFY2(!Near(start, White, 10), Describe(4, y, start));
        QVERIFY2(image.pixel(end - 2, y) == start, Describe(end - 2, y, image.pixel(end - 2, y)));
        // At 100 percent end is 279 and end + 3 would be 282, outside the image; the cap picks
        // column 279, which is the right margin.
        const int beyond = std::min(end + 3, w - 2);
        QVERIFY2(Near(image.pixel(beyond, y), White, 0), Describe(beyond, y, image.pixel(beyond, y)));
    }
}

// The names are object names that the form has to set, since findChild looks the controls up by
// them. Each rectangle is x, y, width and height within the parent.
void VltProgFmTest::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("lblText1") << QStringLiteral("lblText1") << QRect(88, 16, 59, 12);
    QTest::newRow("lblText2") << QStringLiteral("lblText2") << QRect(88, 32, 133, 12);
    QTest::newRow("lblCount") << QStringLiteral("lblCount") << QRect(8, 48, 42, 12);
    QTest::newRow("prgBar") << QStringLiteral("prgBar") << QRect(8, 64, 281, 18);
    QTest::newRow("btnAbort") << QStringLiteral("btnAbort") << QRect(112, 88, 75, 25);
}

void VltProgFmTest::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TVltProgForm form;
    auto* control = form.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
    // Only the Abort button takes the keyboard focus.
    QCOMPARE(bool(control->focusPolicy() & Qt::TabFocus), name == QStringLiteral("btnAbort"));
}

void VltProgFmTest::window()
{
    TVltProgForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("処理中"));
    QCOMPARE(form.size(), QSize(298, 118));
    QCOMPARE(form.minimumSize(), QSize(298, 118));
    QCOMPARE(form.maximumSize(), QSize(298, 118));
    QVERIFY(!form.isModal());
    const Qt::WindowFlags flags = form.windowFlags();
    // CustomizeWindowHint turns off the default title bar hints, so the title has to be asked for
    // and the close button and system menu stay away.
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!(flags & Qt::WindowCloseButtonHint));
    QVERIFY(!(flags & Qt::WindowSystemMenuHint));
    QCOMPARE(form.font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(form.font().pixelSize(), 12);
    QCOMPARE(form.prgBar->font(), form.font());
    QCOMPARE(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));

    QCOMPARE(form.lblText1->text(), QStringLiteral("処理中です"));
    QCOMPARE(form.lblText2->text(), QStringLiteral("しばらくお待ちください．．．"));
    QCOMPARE(form.lblCount->text(), QStringLiteral("lblCount"));
    QCOMPARE(form.btnAbort->text(), QStringLiteral("中止(&A)"));
    // With neither property set, Enter pressed elsewhere in the dialog does not trigger Abort.
    QVERIFY(!form.btnAbort->isDefault());
    QVERIFY(!form.btnAbort->autoDefault());
    QCOMPARE(form.prgBar->Min(), 0);
    QCOMPARE(form.prgBar->Max(), 100);
    QCOMPARE(form.prgBar->Position(), 50);
    // Null until the owner wires it up; abortWithoutEngine relies on this.
    QVERIFY(form.Engine == nullptr);
    QVERIFY(form.isHidden());
}

namespace {

// Counts the paint events a widget receives.
class TPaintCounter : public QObject
{
public:
    // Qt removes the filter when the counter is destroyed, so a counter can be a local that dies
    // before the widget.
    explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Count;
        // False lets the event go on to the widget; true would swallow the paint being counted.
        return false;
    }
};

} // namespace

void VltProgFmTest::progressOperations()
{
    TVltProgForm form;
    IVltProgress& progress = form;
    form.Show();
    // An unexposed window is not painted, so the counts below would mean nothing without this
    // wait.
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    progress.SetMessageText(QStringLiteral("ダウンロード中です"));
    QCOMPARE(form.lblText1->text(), QStringLiteral("ダウンロード中です"));
    QCOMPARE(form.lblText1->pos(), QPoint(88, 16));
    // 59 is the designed width from layout_data; a longer text must widen the label without moving
    // it.
    QVERIFY(form.lblText1->width() > 59);
    QCOMPARE(form.lblText1->width(), form.lblText1->sizeHint().width());

    progress.SetCountText(QStringLiteral("1234/5678"));
    QCOMPARE(form.lblCount->text(), QStringLiteral("1234/5678"));
    QCOMPARE(form.lblCount->pos(), QPoint(8, 48));
    QCOMPARE(form.lblCount->width(), form.lblCount->sizeHint().width());

    // The bar is repainted inside SetPosition, without the event loop.
    TPaintCounter barPaints(form.prgBar);
    progress.SetMax(8);
    QCOMPARE(form.prgBar->Max(), 8);
    // A new maximum alone must not paint on the spot; the paint is expected from SetPosition.
    QCOMPARE(barPaints.Count, 0);
    progress.SetPosition(6);
    QCOMPARE(form.prgBar->Position(), 6);
    QCOMPARE(form.prgBar->Percent(), 75);
    QVERIFY(barPaints.Count > 0);

    // Update paints the changed label now, and nothing that has not changed.
    TPaintCounter labelPaints(form.lblText1);
    TPaintCounter buttonPaints(form.btnAbort);
    progress.SetMessageText(QStringLiteral("解凍中です"));
    // Setting the text must leave the painting to Update, so that several changes can appear
    // together.
    QCOMPARE(labelPaints.Count, 0);
    progress.Update();
    QVERIFY(labelPaints.Count > 0);
    QCOMPARE(buttonPaints.Count, 0);
}

void VltProgFmTest::showUpdateClose()
{
    TVltProgForm form;
    IVltProgress& progress = form;
    // The second pass checks that a closed form can be shown again.
    for (int run = 0; run < 2; ++run) {
        progress.Show();
        QVERIFY(form.isVisible());
        QVERIFY(!form.isModal());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // The interface's Close must hide the form, although staysOpen expects a plain close() to
        // be refused.
        progress.Close();
        QVERIFY(form.isHidden());
    }
}

// A run shows the dialog and then blocks in its first download: what Show and Update have put on
// the screen by then is all the user sees, with no event processed in between.
void VltProgFmTest::paintedFromTheMomentItAppears()
{
    TVltProgForm form;
    for (int run = 0; run < 2; ++run) {
        form.SetMessageText(QStringLiteral("準備中です"));
        form.SetMax(31);
        form.SetPosition(0);
        form.SetCountText(QStringLiteral("0/31"));
        form.Show();
        // Keep waits and event processing out from here to the screen grab: they could paint what
        // was missing and let the test pass wrongly.
        form.Update();
        QVERIFY(form.windowHandle() && form.windowHandle()->isExposed());
        // grabWindow reads the pixels on the screen, while grab() below renders the form afresh.
        // Both become RGB32 so that differing formats cannot upset the comparison.
        const QImage onScreen = form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage expected = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(onScreen.size(), expected.size());
        QVERIFY(onScreen == expected);
        form.Close();
    }
}

void VltProgFmTest::staysOpen()
{
    TVltProgForm form;
    form.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(&form, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    QTest::keyClick(form.btnAbort, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    // A new event starts out accepted, so it ends unaccepted only if the form ignores it.
    QCloseEvent closing;
    QApplication::sendEvent(&form, &closing);
    QVERIFY(!closing.isAccepted());
    QVERIFY(form.isVisible());
}

void VltProgFmTest::abortWithoutEngine()
{
    TVltProgForm form;
    form.Show();
    // Should a box come up after all, this answers it, so the test fails on Seen instead of
    // hanging.
    TBoxAnswerer answerer(QStringLiteral("はい(&Y)"));
    form.btnAbort->click();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QVERIFY(!answerer.Seen);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void VltProgFmTest::abortAnswers_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("aborted");
    const QString yes = QStringLiteral("はい(&Y)"), no = QStringLiteral("いいえ(&N)");
    QTest::newRow("no") << QStringList { no } << false;
    // The empty string makes the answerer press Escape, which must count as No.
    QTest::newRow("escape") << QStringList { QString() } << false;
    QTest::newRow("yes") << QStringList { yes } << true;
    QTest::newRow("yes twice") << QStringList { yes, yes } << true;
    QTest::newRow("no, then yes") << QStringList { no, yes } << true;
}

void VltProgFmTest::abortAnswers()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, aborted);
    // Wired as the program does: the engine owns its dialog, the dialog knows the engine.
    auto owned = std::make_unique<TVltProgForm>();
    // Taken before the move, which empties owned but leaves the form at the same address.
    TVltProgForm& form = *owned;
    TVarnoltEngine engine(nullptr, std::move(owned));
    form.Engine = &engine;
    QCOMPARE(&engine.Progress(), static_cast<IVltProgress*>(&form));
    form.Show();
    int yesAnswers = 0;
    for (const QString& answer : answers) {
        TBoxAnswerer answerer(answer);
        // The click returns only after the box has been answered, so the recorded fields can be
        // compared right away.
        form.btnAbort->click();
        QVERIFY(answerer.Seen);
        QCOMPARE(answerer.Caption, QStringLiteral("確認"));
        QCOMPARE(answerer.Text, QStringLiteral("処理を中止します。よろしいですか？"));
        QCOMPARE(answerer.Icon, QMessageBox::Question);
        QCOMPARE(answerer.Buttons, (QStringList { QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)") }));
        QCOMPARE(answerer.DefaultButton, QStringLiteral("はい(&Y)"));
        QCOMPARE(answerer.EscapeButton, QStringLiteral("いいえ(&N)"));
        QVERIFY(answerer.Modal);
        // The request is posted, not sent: the engine hears the first Yes only when posted events are
        // delivered (a later box's event loop delivers it, as the run's message pump does).
        if (answer == QStringLiteral("はい(&Y)"))
            ++yesAnswers;
        // In "yes twice" this checks after the first Yes and is skipped after the second, whose
        // box may already have delivered the first request.
        if (yesAnswers <= 1)
            QVERIFY(!engine.Aborted);
    }
    // Delivers a Yes that is still queued; after a No nothing is, and Aborted stays false.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(engine.Aborted, aborted);
}

void VltProgFmTest::informationBox()
{
    TBoxAnswerer answerer(QStringLiteral("OK"));
    ShowInformation(nullptr, QStringLiteral("保存先を入力してください"));
    QVERIFY(answerer.Seen);
    QCOMPARE(answerer.Caption, QStringLiteral("情報"));
    QCOMPARE(answerer.Text, QStringLiteral("保存先を入力してください"));
    QCOMPARE(answerer.Icon, QMessageBox::Information);
    QCOMPARE(answerer.Buttons, QStringList { QStringLiteral("OK") });
    QCOMPARE(answerer.DefaultButton, QStringLiteral("OK"));
    QVERIFY(answerer.Modal);

    TBoxAnswerer yes(QStringLiteral("はい(&Y)"));
    QVERIFY(AskConfirmation(nullptr, QStringLiteral("よろしいですか？")));
    QVERIFY(yes.Seen);
    // Braces, because parentheses around QString() would declare a function instead of an object.
    TBoxAnswerer escape { QString() };
    QVERIFY(!AskConfirmation(nullptr, QStringLiteral("よろしいですか？")));
    QVERIFY(escape.Seen);

    TBoxAnswerer error(QStringLiteral("OK"));
    ShowError(nullptr, QStringLiteral("ディスクがいっぱいです"));
    // Seen needs no check of its own here: without a box the caption would be empty and this would
    // fail.
    QCOMPARE(error.Caption, QStringLiteral("Dizevidezo"));
    QCOMPARE(error.Icon, QMessageBox::Critical);
    QCOMPARE(error.Buttons, QStringList { QStringLiteral("OK") });
}

// Creates the QApplication that widgets need. The moc include below is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(VltProgFmTest)
#include "VltProgFmTest.moc"
