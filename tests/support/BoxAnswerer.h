// SPDX-License-Identifier: MIT
#pragma once
// Answers the modal message boxes a test provokes, by pressing a real button of the real box,
// and records what each box said.

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace VltTest {

struct TSeenBox
{
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QStringList Buttons; // button texts, in order
    QString DefaultButton;
    QString EscapeButton;
    QRect Frame; // where the box stood, frame included
    QRect WorkArea; // the work area of its screen
};

class TBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    // Presses the button whose text is `answer` on every box that opens while this lives.
    explicit TBoxAnswerer(const QString& answer = QStringLiteral("OK"));

    void SetAnswer(const QString& answer) { FAnswer = answer; }
    QList<TSeenBox> Seen;

private:
    void Poll();
    QString FAnswer;
    QTimer FTimer;
};

} // namespace VltTest
