// SPDX-License-Identifier: MIT
#include "VltMessageBox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace Vlt {

namespace {

// A box that stands in the middle of its screen's work area rather than over its parent.
class TVltMessageBox : public QMessageBox
{
public:
    // NoButton leaves the box without standard buttons, so callers add their own with fixed
    // labels.
    TVltMessageBox(Icon icon, const QString& caption, const QString& text, QWidget* parent)
        : QMessageBox(icon, caption, text, QMessageBox::NoButton, parent)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        // This has to come first, as its placement would otherwise override the move below and the
        // final size would not be known.
        QMessageBox::showEvent(event); // lays the box out and places it over its parent
        const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
        if (screen != nullptr) {
            // The frame is used because move() positions a window by its frame. In a 1920x1040
            // work area at 0,0, a 400x200 frame lands at 760,420.
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

void ShowWithOk(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    TVltMessageBox box(icon, caption, text, parent);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // Being both default and escape button, OK answers Enter, Esc and closing the window alike.
    // exec() returns only once the box is dismissed.
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace

void ShowInformation(QWidget* parent, const QString& text)
{
    ShowWithOk(parent, QMessageBox::Information, QStringLiteral("情報"), text);
}

bool AskConfirmation(QWidget* parent, const QString& text)
{
    TVltMessageBox box(QMessageBox::Question, QStringLiteral("確認"), text, parent);
    QPushButton* yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // Esc or closing the window counts as No, whereas Enter takes the default, Yes.
    box.setEscapeButton(no);
    box.exec();
    // With custom buttons exec() returns an opaque value, so the answer is read from the clicked
    // button while the box still owns it.
    return box.clickedButton() == yes;
}

void ShowError(QWidget* parent, const QString& text)
{
    ShowWithOk(parent, QMessageBox::Critical, QStringLiteral("Dizevidezo"), text);
}

} // namespace Vlt
