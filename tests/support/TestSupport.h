// SPDX-License-Identifier: MIT
#pragma once
// Small helpers shared by the test programs.

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace VltTest {

// The bytes of a file, or an empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes `bytes` to `path` (created or replaced); fails the test program loudly when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// The folder of a temporary directory as a path.
std::filesystem::path PathOf(const QTemporaryDir& dir);

// Makes a file or folder immutable while it lives (even root cannot write, create or delete in
// it); Active() is false where the file system does not support the flag.
class TImmutable
{
public:
    explicit TImmutable(std::filesystem::path path);
    ~TImmutable();
    TImmutable(const TImmutable&) = delete;
    TImmutable& operator=(const TImmutable&) = delete;
    bool Active() const noexcept { return FActive; }
    void Release();

private:
    std::filesystem::path FPath;
    bool FActive = false;
};

// A tmpfs of a fixed size mounted over a folder while it lives (needs root).
class TSmallFileSystem
{
public:
    TSmallFileSystem(std::filesystem::path dir, const char* options);
    ~TSmallFileSystem();
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;
    bool Mounted() const { return FMounted; }
    int Error() const { return FError; }
    // Mounts it again with other options, such as another size; false when that fails.
    bool Remount(const char* options);

private:
    std::filesystem::path FDir;
    bool FMounted;
    int FError;
};

// The path under the service's base address of a day's archive: "/yyyy/mm/ddmmyy.zip".
std::string ArchivePath(double day);

// "YYYYMMDD,HHMMSS" of a quote line `minuteOfDay` minutes after the start of `day` (1440 is the
// next day's 00:00).
std::string QuoteStamp(double day, int minuteOfDay);

// A day file as the service writes it, for EURUSD, USDJPY and GBPUSD: a header, then a line every
// `everyMinutes` minutes of each pair's block up to the next day's 00:00, with prices that differ
// from day to day and minute to minute.
std::string ThreePairDay(double day, int everyMinutes);

// How a program run by a test ended: its exit status (-1 when it did not start or end by itself
// within the time), and what it wrote.
struct TProgramRun
{
    int Status = -1;
    QByteArray Out;
    QByteArray Err;
};
TProgramRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs = 120000);

// A list of UTF-8 literals, for comparisons.
QStringList Strings(std::initializer_list<const char*> texts);

} // namespace VltTest
