#include "VltMessageBox.h"

#include <QMessageBox>
#include <QPushButton>

namespace Vlt {

namespace {

void ShowWithOk(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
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
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void ShowError(QWidget* parent, const QString& text)
{
    ShowWithOk(parent, QMessageBox::Critical, QStringLiteral("Dizevidezo"), text);
}

} // namespace Vlt
