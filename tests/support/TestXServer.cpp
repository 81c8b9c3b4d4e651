// SPDX-License-Identifier: MIT
#include "TestXServer.h"

#include <QElapsedTimer>
#include <csignal>
#include <sys/prctl.h>

namespace VltTest {

// Launches Xvfb and blocks until it has named its display or a time limit passes. Failure does not
// throw: the constructor returns early with FError set and FDisplay empty, so callers check
// Display() before using it. The destructor ends whatever process is still running.
TXServer::TXServer()
{
    // -displayfd 1: the server picks a free display and writes its number on standard output
    // once it accepts clients.
    FProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The modifier has to be set before this call, as it runs in the child before Xvfb is
    // executed. The kernel sends that signal when the thread that started the child ends, so that
    // thread must outlive the server's use.
    FProcess.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x1024x24") });
    if (!FProcess.waitForStarted(10000)) {
        FError = QStringLiteral("Xvfb did not start: ") + FProcess.errorString();
        return;
    }
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // The number may arrive in pieces, so output is gathered up to the newline. Short waits let
    // the loop notice a server that has exited or the 20 s limit.
    while (!out.contains('\n') && clock.elapsed() < 20000 && FProcess.state() == QProcess::Running) {
        FProcess.waitForReadyRead(500);
        out += FProcess.readAllStandardOutput();
    }
    bool ok = false;
    const int display = out.trimmed().toInt(&ok);
    // Empty output also fails the conversion, so a server that died early ends up here; "99\n"
    // gives 99 and the display ":99".
    if (!ok) {
        FError = QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(FProcess.readAllStandardError());
        return;
    }
    FDisplay = QStringLiteral(":%1").arg(display);
}

TXServer::~TXServer()
{
    if (FProcess.state() != QProcess::NotRunning) {
        // SIGTERM lets Xvfb remove its lock file and socket, which a kill would leave behind.
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000))
            FProcess.kill();
        // After a kill this waits for the process to be gone; if it has already finished, it
        // returns at once.
        FProcess.waitForFinished(5000);
    }
}

} // namespace VltTest
