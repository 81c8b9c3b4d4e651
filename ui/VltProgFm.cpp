// SPDX-License-Identifier: MIT
#include "VltProgFm.h"

#include "VltEngine.h"
#include "VltMessageBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <exception>

namespace Vlt {

namespace {

// How long a showing waits for the window system at most (a window manager maps a new window in
// a few milliseconds).
constexpr int ExposeWaitMs = 1000;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(geometry);
    return label;
}

// A label that widens (or narrows) with its text keeps its place and height.
void FitToText(QLabel* label)
{
    label->resize(label->sizeHint().width(), label->height());
}

} // namespace

TVltProgForm::TVltProgForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("処理中"));
    setFixedSize(298, 118);
    setModal(false);

    QFont dialogFont(QStringLiteral("ＭＳ Ｐゴシック"));
    dialogFont.setPixelSize(12);
    setFont(dialogFont);
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);
    setAutoFillBackground(true);

    lblText1 = MakeLabel(this, "lblText1", QStringLiteral("処理中です"), QRect(88, 16, 59, 12));
    lblText2 = MakeLabel(this, "lblText2", QStringLiteral("しばらくお待ちください．．．"), QRect(88, 32, 133, 12));
    lblCount = MakeLabel(this, "lblCount", QStringLiteral("lblCount"), QRect(8, 48, 42, 12));

    prgBar = new TVltProgressBar(this);
    prgBar->setObjectName(QStringLiteral("prgBar"));
    prgBar->setGeometry(8, 64, 281, 18);

    btnAbort = new QPushButton(QStringLiteral("中止(&A)"), this);
    btnAbort->setObjectName(QStringLiteral("btnAbort"));
    btnAbort->setGeometry(112, 88, 75, 25);
    btnAbort->setAutoDefault(false);
    btnAbort->setDefault(false);
    btnAbort->setFocusPolicy(Qt::StrongFocus);
    btnAbort->setFocus();
    connect(btnAbort, &QPushButton::clicked, this, &TVltProgForm::btnAbortClick);
}

void TVltProgForm::SetMessageText(const QString& text)
{
    lblText1->setText(text);
    FitToText(lblText1);
}

void TVltProgForm::SetMax(int max)
{
    prgBar->SetMax(max);
}

void TVltProgForm::SetPosition(int position)
{
    prgBar->SetPosition(position);
    prgBar->repaint();
}

void TVltProgForm::SetCountText(const QString& text)
{
    lblCount->setText(text);
    FitToText(lblCount);
}

void TVltProgForm::Show()
{
    const bool appearing = !isVisible();
    show();
    raise();
    activateWindow();
    // A window is painted only once the window system has exposed it, which it reports through the
    // event queue; the run's repaint right after this, and the first download, must not come first.
    // User input waits for the run's own pump points.
    if (appearing && windowHandle() != nullptr) {
        QTimer deadline; // wakes the wait when the window system never answers
        deadline.setSingleShot(true);
        deadline.start(ExposeWaitMs);
        while (!windowHandle()->isExposed() && deadline.isActive())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
}

void TVltProgForm::Update()
{
    // What is pending is painted now, as the event loop would paint it: the texts changed since,
    // not the whole dialog again. The window's own request, still queued, then finds nothing.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(this, &request);
}

void TVltProgForm::Close()
{
    hide();
}

void TVltProgForm::btnAbortClick()
{
    if (Engine == nullptr)
        return;
    try {
        if (AskConfirmation(this, QStringLiteral("処理を中止します。よろしいですか？")))
            QCoreApplication::postEvent(Engine, new QEvent(WM_VLT_ABORT));
    } catch (const std::exception& e) {
        // Nothing may escape into the event loop; the run goes on.
        ShowError(this, QString::fromUtf8(e.what()));
    }
}

void TVltProgForm::reject() { }

void TVltProgForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The program hides the dialog with Close(); a close request from outside changes nothing.
void TVltProgForm::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

} // namespace Vlt
