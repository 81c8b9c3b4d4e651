// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include "VltDate.h"

#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace VltTest {

// Reads and writes whole files, makes up quote text and archive paths for a given day, runs
// programs, and puts temporary limits on the file system. ThreePairDay takes its date and time
// columns from QuoteStamp. The two guard classes change kernel state in their constructors and
// record whether that worked; their destructors undo it only if it did, so a test has to ask
// before relying on the limit. ReadFile and RunProgram show failure in what they return, while
// WriteFile throws.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one check also covers a path
    // that could not be opened.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path PathOf(const QTemporaryDir& dir)
{
    return std::filesystem::path(dir.path().toStdString());
}

namespace {

bool SetImmutable(const std::filesystem::path& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first and written back with one bit changed, so the file's other
    // attributes survive.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// FActive is computed from FPath, since the parameter has been moved from by then; FPath must stay
// declared first.
TImmutable::TImmutable(std::filesystem::path path)
    : FPath(std::move(path))
    , FActive(SetImmutable(FPath, true))
{
}

TImmutable::~TImmutable()
{
    Release();
}

void TImmutable::Release()
{
    // Once FActive is cleared, a further call does nothing, such as the destructor's after an
    // explicit Release.
    if (FActive)
        SetImmutable(FPath, false);
    FActive = false;
}

std::string ArchivePath(double day)
{
    const Vlt::TCalendarDate d = Vlt::DecodeDate(day);
    char path[64];
    std::snprintf(path, sizeof path, "/%d/%02d/%s.zip", d.Year, d.Month, Vlt::FormatDdMmYy(day).c_str());
    return path;
}

QStringList Strings(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// The members depend on their declaration order: the mount needs FDir, and errno is read right
// after the mount call.
TSmallFileSystem::TSmallFileSystem(std::filesystem::path dir, const char* options)
    : FDir(std::move(dir))
    , FMounted(::mount("tmpfs", FDir.c_str(), "tmpfs", 0, options) == 0)
    , FError(FMounted ? 0 : errno)
{
}

TSmallFileSystem::~TSmallFileSystem()
{
    // A plain unmount fails while something in the mount is in use; the lazy one still detaches it
    // from the folder at once.
    if (FMounted && ::umount(FDir.c_str()) != 0)
        ::umount2(FDir.c_str(), MNT_DETACH);
}

bool TSmallFileSystem::Remount(const char* options)
{
    return FMounted && ::mount("tmpfs", FDir.c_str(), "tmpfs", MS_REMOUNT, options) == 0;
}

std::string ThreePairDay(double day, int everyMinutes)
{
    std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
    for (const char* code : { "EURUSD", "USDJPY", "GBPUSD" }) {
        // everyMinutes must be positive, or the loop does not end. The closing 00:00 line appears
        // only if it divides 1440: 720 gives 12:00 and the next 00:00.
        for (int minute = everyMinutes; minute <= 1440; minute += everyMinutes) {
            // The remainder keeps 96 - tick from going below zero. With WholeDays 40000, minute 60
            // and 'E' (69), the sum 520489 leaves 84, so the prices are
            // 1.3084,1.4084,1.2084,1.3012.
            const int tick = (minute * 7 + Vlt::WholeDays(day) * 13 + code[0]) % 97;
            char prices[64];
            std::snprintf(prices, sizeof prices, "1.3%03d,1.4%03d,1.2%03d,1.3%03d", tick, tick, tick, 96 - tick);
            text += std::string(code) + "," + QuoteStamp(day, minute) + "," + prices + "\r\n";
        }
    }
    return text;
}

TProgramRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    // timeoutMs counts from the successful start. On a timeout or crash the output is dropped as
    // well, and QProcess's destructor kills a program that is still running.
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)
        || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError() };
}

std::string QuoteStamp(double day, int minuteOfDay)
{
    // The integer division is intended: it gives 0 for minutes 0 to 1439 and 1 for 1440, which
    // moves the date on while the time wraps to 000000.
    const Vlt::TCalendarDate d = Vlt::DecodeDate(day + minuteOfDay / 1440);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d,%02d%02d00", d.Year, d.Month, d.Day, minuteOfDay % 1440 / 60,
        minuteOfDay % 60);
    return text;
}

} // namespace VltTest
