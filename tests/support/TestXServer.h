// SPDX-License-Identifier: MIT
#pragma once
// A real X server (Xvfb) for tests of what differs from the offscreen platform: the window
// system's own timing of maps, exposes and resizes.

#include <QProcess>
#include <QString>

namespace VltTest {

// Starts Xvfb on a free display; it stops with this object, and with the test program should
// that die first.
class TXServer
{
public:
    TXServer();
    ~TXServer();
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;
    // ":N", or empty when the server did not start (Error() says why).
    QString Display() const { return FDisplay; }
    QString Error() const { return FError; }

private:
    QProcess FProcess;
    QString FDisplay;
    QString FError;
};

} // namespace VltTest
