// SPDX-License-Identifier: MIT
#pragma once
// SIGINT and SIGTERM as the window's Abort button: the handler writes a byte to a pipe, and the
// notifier on the pipe's other end posts the engine's stop request, which the engine hears at its
// next check point.

#include <QObject>
#include <memory>
#include <string>

class QSocketNotifier;

namespace Vlt {

class TStopSignals : public QObject
{
    Q_OBJECT

public:
    // Stops are posted to `target` as WM_VLT_ABORT events.
    explicit TStopSignals(QObject* target);
    // Puts the signals' default actions back.
    ~TStopSignals() override;

    // Installs the handlers; false, with the reason, when the pipe cannot be made.
    bool Install(std::string& error);
    // True once a signal has arrived, even before the event loop has seen it.
    static bool Heard() noexcept;
    // Heard, or a signal sent that still waits for the thread that takes it to run (on a busy
    // machine the others can go on meanwhile). A system call: for a check before each download.
    static bool HeardOrPending() noexcept;

private:
    void PipeReadable();

    QObject* FTarget;
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FInstalled = false;
};

} // namespace Vlt
