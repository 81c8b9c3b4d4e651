// SPDX-License-Identifier: MIT
#include "VltCliSignals.h"

#include "VltEngine.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Vlt {

namespace {

// The handler is given no object, so it finds the pipe here; one installed TStopSignals at a time
// can own these.
int PipeRead = -1;
int PipeWrite = -1;
// Set by the handler, read by every thread of the run: a lock-free atomic is safe for both.
std::atomic<bool> SignalHeard { false };
// A lock could deadlock if the signal interrupted the thread holding it.
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int StopSignals[] = { SIGINT, SIGTERM };

extern "C" void OnStopSignal(int)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    SignalHeard.store(true);
    const char byte = 1;
    // A full pipe already holds a pending stop.
    [[maybe_unused]] const ssize_t n = ::write(PipeWrite, &byte, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals(QObject* target)
    : FTarget(target)
{
}

TStopSignals::~TStopSignals()
{
    if (!FInstalled)
        return;
    // The handlers go before the pipe closes, so no later signal writes to a closed or reused
    // descriptor.
    for (const int signal : StopSignals)
        std::signal(signal, SIG_DFL);
    FNotifier.reset();
    ::close(PipeRead);
    ::close(PipeWrite);
    PipeRead = PipeWrite = -1;
}

bool TStopSignals::Install(std::string& error)
{
    int fds[2];
    // Non-blocking at both ends: the handler cannot stall on a full pipe, and PipeReadable's loop
    // ends once it is empty.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe for the signals: ") + std::strerror(errno);
        return false;
    }
    PipeRead = fds[0];
    PipeWrite = fds[1];
    FNotifier = std::make_unique<QSocketNotifier>(PipeRead, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TStopSignals::PipeReadable);

    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : StopSignals)
        ::sigaction(signal, &action, nullptr);
    FInstalled = true;
    return true;
}

bool TStopSignals::Heard() noexcept
{
    return SignalHeard.load();
}

bool TStopSignals::HeardOrPending() noexcept
{
    if (Heard())
        return true;
    // sigpending() reports only signals that the calling thread blocks.
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return false;
    for (const int signal : StopSignals)
        if (sigismember(&pending, signal) == 1)
            return true;
    return false;
}

void TStopSignals::PipeReadable()
{
    char bytes[64];
    // Bytes that piled up make one event: 70 are read as 64, then 6, and the next read fails with
    // EAGAIN.
    while (::read(PipeRead, bytes, sizeof bytes) > 0) { }
    // The event queue takes ownership and deletes the event.
    QCoreApplication::postEvent(FTarget, new QEvent(WM_VLT_ABORT));
}

} // namespace Vlt
