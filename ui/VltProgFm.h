// SPDX-License-Identifier: MIT
#pragma once
// The progress dialog of a fetch run: status line, day count, bar and the Abort button that asks
// the engine to stop.

#include "VltProgress.h"
#include "VltProgressBar.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace Vlt {

class TVarnoltEngine;

// Modeless and fixed in size; it has no close box, and neither Escape nor the window system can
// close it: only Close() hides it. The engine keeps it for every run.
class TVltProgForm : public QDialog, public IVltProgress
{
    Q_OBJECT

public:
    explicit TVltProgForm(QWidget* parent = nullptr);

    QLabel* lblText1 = nullptr;
    QLabel* lblText2 = nullptr;
    QLabel* lblCount = nullptr;
    TVltProgressBar* prgBar = nullptr;
    QPushButton* btnAbort = nullptr;
    // The engine that is asked to stop; not owned. Its owner sets it right after construction.
    TVarnoltEngine* Engine = nullptr;

    void SetMessageText(const QString& text) override;
    void SetMax(int max) override;
    void SetPosition(int position) override;
    void SetCountText(const QString& text) override;
    // A first showing returns once the window system has exposed the dialog (no user input is
    // handled meanwhile), so that the Update after it paints it.
    void Show() override;
    void Update() override;
    void Close() override;

public slots:
    // Asks for confirmation and, on Yes, posts the stop request to the engine.
    void btnAbortClick();
    // Escape lands here: the dialog stays.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

} // namespace Vlt
