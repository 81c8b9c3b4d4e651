// SPDX-License-Identifier: MIT
#pragma once
// The program's modal message boxes: information ("情報", one "OK" button), confirmation
// ("確認", "はい(&Y)" and "いいえ(&N)") and the error box for a failure that escaped a handler.
// Each stands in the middle of the screen, wherever its parent is.

#include <QString>

class QWidget;

namespace Vlt {

// Shows `text` with the information icon until the user presses OK.
void ShowInformation(QWidget* parent, const QString& text);
// Asks `text` with the question icon; true only when the user answers Yes. No, Escape and closing
// the box answer no. Yes is the default button.
bool AskConfirmation(QWidget* parent, const QString& text);
// Shows an error that escaped a handler: critical icon, the application title "Dizevidezo" as
// caption, one "OK" button.
void ShowError(QWidget* parent, const QString& text);

} // namespace Vlt
