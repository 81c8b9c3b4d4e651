// SPDX-License-Identifier: MIT
#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QScreen>

namespace VltTest {

// Looks every 5 ms for an open modal message box, notes what it shows and presses the wanted
// button. A timer does this because a modal box holds up the code that opened it, while its own
// event loop goes on firing timers. Each box is recorded and answered once.
TBoxAnswerer::TBoxAnswerer(const QString& answer)
    : FAnswer(answer)
{
    connect(&FTimer, &QTimer::timeout, this, &TBoxAnswerer::Poll);
    FTimer.start(5);
}

void TBoxAnswerer::Poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("vltAnswered").toBool())
        return;
    // Marked before the click, so that a timer tick that still finds this box does not record it
    // twice.
    box->setProperty("vltAnswered", true);
    TSeenBox seen;
    seen.Title = box->windowTitle();
    seen.Text = box->text();
    seen.Icon = box->icon();
    QAbstractButton* press = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        seen.Buttons << button->text();
        if (button->text() == FAnswer)
            press = button;
    }
    if (box->defaultButton())
        seen.DefaultButton = box->defaultButton()->text();
    if (box->escapeButton())
        seen.EscapeButton = box->escapeButton()->text();
    seen.Frame = box->frameGeometry();
    if (const QScreen* screen = box->screen())
        seen.WorkArea = screen->availableGeometry();
    Seen << seen;
    // A box without the wanted button is rejected, so that it does not stay open and hang the
    // test; its record in Seen shows which buttons it had.
    if (press)
        press->click();
    else
        box->reject();
}

} // namespace VltTest
