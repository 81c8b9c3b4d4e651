// SPDX-License-Identifier: MIT
#include "VltEngine.h"

#include "VltArchive.h"
#include "VltBars.h"
#include "VltDate.h"
#include "VltFile.h"
#include "VltIniFile.h"
#include "VltOutputStyle.h"
#include "VltPaths.h"
#include "VltSysCalls.h"
#include "VltTables.h"
#include "VltText.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Vlt {

namespace {

const std::filesystem::path CacheFolderName = "Zip";

class EDayFailed : public std::runtime_error
{
public:
    EDayFailed(TDayOutcome outcome, const std::string& message)
        : std::runtime_error(message)
        , Outcome(outcome)
    {
    }
    TDayOutcome Outcome;
};

[[noreturn]] void ThrowIo(const std::string& what, const std::filesystem::path& path)
{
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Deletes a file when it goes out of scope, whatever the way out.
class TDeleteOnExit
{
public:
    explicit TDeleteOnExit(std::filesystem::path path)
        : FPath(std::move(path))
    {
    }
    ~TDeleteOnExit() { ::unlink(FPath.c_str()); }
    TDeleteOnExit(const TDeleteOnExit&) = delete;
    TDeleteOnExit& operator=(const TDeleteOnExit&) = delete;

private:
    std::filesystem::path FPath;
};

std::string ReadWholeFile(const std::filesystem::path& path)
{
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        ThrowIo("cannot open", path);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        ThrowIo("cannot read", path);
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == text.size())
            text.resize(text.size() + 65536); // the file grew, or stat gave no size
        const ssize_t n = ::read(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowIo("cannot read", path);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Hour or minute of a quote line's time: two characters read as a decimal integer (blanks before
// it and a sign allowed), 0 when they are not one; held in 16 bits like the rest of the filter.
std::uint16_t TimePart(std::string_view item, std::size_t from)
{
    if (from >= item.size())
        return 0;
    std::string_view two = item.substr(from, 2);
    while (!two.empty() && (two.front() == ' ' || two.front() == '\t'))
        two.remove_prefix(1);
    bool negative = false;
    if (!two.empty() && (two.front() == '-' || two.front() == '+')) {
        negative = two.front() == '-';
        two.remove_prefix(1);
    }
    if (two.empty())
        return 0;
    int value = 0;
    for (const char c : two) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return static_cast<std::uint16_t>(negative ? -value : value);
}

// Finds which of the wanted pair codes occur in a line, in one scan of its bytes.
class TCodeScanner
{
public:
    TCodeScanner()
    {
        for (int i = 0; i < PairCount; ++i)
            FByFirst[static_cast<unsigned char>(PairCodes[static_cast<std::size_t>(i)][0])] |= 1u << i;
    }

    // Bit i set when PairCodes[i] occurs in the line, for the pairs in `wanted`.
    std::uint32_t Find(std::string_view line, std::uint32_t wanted) const
    {
        std::uint32_t found = 0;
        if (line.size() < 6)
            return 0;
        const char* p = line.data();
        const std::size_t last = line.size() - 6;
        for (std::size_t i = 0; i <= last; ++i) {
            std::uint32_t candidates = FByFirst[static_cast<unsigned char>(p[i])] & wanted & ~found;
            while (candidates != 0) {
                const int pair = __builtin_ctz(candidates);
                candidates &= candidates - 1;
                if (std::memcmp(p + i, PairCodes[static_cast<std::size_t>(pair)].data(), 6) == 0)
                    found |= 1u << pair;
            }
        }
        return found;
    }

private:
    std::array<std::uint32_t, 256> FByFirst{};
};

const TCodeScanner CodeScanner;

constexpr std::uint64_t EveryByte(std::uint8_t b)
{
    return 0x0101010101010101ull * b;
}

std::uint64_t Load8(const char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

// True when all eight bytes are decimal digits: no byte borrows or overflows into a flag unless
// it is out of range itself.
bool AllDigits(std::uint64_t x)
{
    return (((x - EveryByte('0')) | (x + EveryByte(0x7F - '9'))) & EveryByte(0x80)) == 0;
}

// The line at p[0..n): its length up to the first CR, LF or NUL (or n), and whether a byte from
// offset 7 on, before its end, is 'A' or above: only such a byte can start a pair code after the
// first six. Eight bytes at a time.
struct TLineScan
{
    std::size_t Length;
    bool LettersAfterCode;
};

TLineScan ScanLine(const char* p, std::size_t n)
{
    std::uint64_t letters = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t x = Load8(p + i);
        const std::uint64_t lf = x ^ EveryByte('\n'), cr = x ^ EveryByte('\r');
        // Flags the bytes equal to LF, CR or NUL; the lowest flag is exact.
        const std::uint64_t ends = (((lf - EveryByte(1)) & ~lf) | ((cr - EveryByte(1)) & ~cr) | ((x - EveryByte(1)) & ~x))
            & EveryByte(0x80);
        // A byte below 0x80 reaches the high bit by adding 0x3F exactly when it is 'A' or above;
        // a carry may flag a byte too many, which only sends the line the slow way.
        std::uint64_t high = ((x + EveryByte(0x3F)) | x) & EveryByte(0x80);
        if (i == 0)
            high &= 0x8000000000000000ull; // byte 7 only
        if (ends != 0) {
            const unsigned at = static_cast<unsigned>(__builtin_ctzll(ends)) / 8;
            letters |= high & ((1ull << (8 * at)) - 1);
            return { i + at, letters != 0 };
        }
        letters |= high;
    }
    for (; i < n; ++i) {
        if (p[i] == '\n' || p[i] == '\r' || p[i] == '\0')
            break;
        if (i >= 7 && static_cast<unsigned char>(p[i]) >= 'A')
            letters = 1;
    }
    return { i, letters != 0 };
}

// The next line of the text from `pos`: a line ends at CR LF, LF or CR, and a NUL ends the text
// (`pos` then moves to its end). `lettersAfterCode` as ScanLine says.
std::string_view NextLine(std::string_view text, std::size_t& pos, bool& lettersAfterCode)
{
    const char* start = text.data() + pos;
    const std::size_t left = text.size() - pos;
    const TLineScan scan = ScanLine(start, left);
    lettersAfterCode = scan.LettersAfterCode;
    if (scan.Length < left && start[scan.Length] == '\0') {
        pos = text.size();
        return std::string_view(start, scan.Length);
    }
    std::size_t ending = 0;
    if (scan.Length < left)
        ending = start[scan.Length] == '\r' && scan.Length + 1 < left && start[scan.Length + 1] == '\n' ? 2 : 1;
    pos += scan.Length + ending;
    return std::string_view(start, scan.Length);
}

// Which of the wanted pairs a line names, read fast for lines as the service writes them: the
// instrument's code, a comma, and no letter after it. Such a line can hold no code but its first
// six bytes. False for any other line, which then needs the full scan.
class TQuickCodes
{
public:
    bool Find(std::string_view line, bool lettersAfterCode, std::uint32_t wanted, std::uint32_t& found)
    {
        if (line.size() < 7 || line[6] != ',' || lettersAfterCode)
            return false;
        std::uint64_t key = 0;
        std::memcpy(&key, line.data(), 6);
        if (key != FKey) {
            // A new block: which of the 18, if any, it belongs to.
            FKey = key;
            FPair = -1;
            for (int pair = 0; pair < PairCount && FPair < 0; ++pair)
                if (std::memcmp(line.data(), PairCodes[static_cast<std::size_t>(pair)].data(), 6) == 0)
                    FPair = pair;
        }
        found = FPair < 0 ? 0 : wanted & (1u << FPair);
        return true;
    }

private:
    std::uint64_t FKey = ~0ull; // six bytes never reach the key's top two
    int FPair = -1;
};

// A pair's CSV file during one day: lines gather in a buffer that is written out whenever it
// holds a chunk, so memory stays bounded whatever the day file holds. The file's length before
// the day is kept, so that a day that fails can be cut back to it.
class TCsvOut
{
public:
    static constexpr std::size_t ChunkBytes = 256 * 1024;

    // Opens the file at its end, creating it empty when missing; never through a link, and never
    // waiting on a FIFO standing in its place.
    bool Open(const std::filesystem::path& path)
    {
        FPath = path;
        FFd = TFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        if (FFd.Get() < 0)
            return Fail("cannot open");
        struct stat st {};
        if (::fstat(FFd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
            return Fail("cannot open");
        FStart = st.st_size;
        return true;
    }

    std::string& Buffer() noexcept { return FBuffer; }
    bool IsEmpty() const noexcept { return FStart == 0; }

    void AddLine(std::string_view line)
    {
        FBuffer.append(line).append("\r\n", 2);
    }

    // Writes the buffer out once it holds a chunk; false on a write error.
    bool Spill() { return FBuffer.size() < ChunkBytes || Flush(); }

    bool Flush()
    {
        if (FBuffer.empty())
            return true;
        if (!WriteAll(FFd.Get(), FBuffer.data(), FBuffer.size()))
            return Fail("cannot write");
        FBuffer.clear();
        return true;
    }

    bool Close()
    {
        if (!Flush())
            return false;
        if (!FFd.Close())
            return Fail("cannot close");
        return true;
    }

    // Takes back everything written since Open; the file never ends in half a day.
    void CutBack() noexcept
    {
        FBuffer.clear();
        if (FFd.Get() >= 0 && SysCalls().Truncate(FFd.Get(), FStart) != 0) {
            // Nothing more can be done for the file; the first error is the one to report.
        }
        FFd.Close();
    }

    const std::string& Error() const noexcept { return FError; }

private:
    bool Fail(const char* what)
    {
        FError = std::string(what) + " " + FPath.string() + ": " + std::strerror(errno);
        return false;
    }

    std::filesystem::path FPath;
    TFd FFd;
    off_t FStart = 0;
    std::string FBuffer;
    std::string FError;
};

// Appends `bytes` to the CSV file, creating it empty when missing; a failed write is cut back to
// the file's length before it, so the file never ends in half a line.
void AppendToCsv(const std::filesystem::path& path, const std::string& bytes)
{
    TCsvOut out;
    if (!out.Open(path))
        throw std::runtime_error(out.Error());
    out.Buffer() = bytes;
    if (!out.Close()) {
        const std::string error = out.Error();
        out.CutBack();
        throw std::runtime_error(error);
    }
}

// Writes the archive under a temporary name in the cache, syncs it and renames it into place,
// then syncs the cache folder: the day's name never holds a half-written archive, not even after a
// power cut. The rename replaces whatever entry stands there (a link is replaced, not followed).
void StoreArchive(const std::filesystem::path& path, const std::string& bytes)
{
    std::string tmpl = path.string() + ".part.XXXXXX";
    TFd fd(::mkstemp(tmpl.data()));
    if (fd.Get() < 0)
        ThrowIo("cannot write", path);
    TDeleteOnExit leftover{std::filesystem::path(tmpl)};
    if (::fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), bytes.data(), bytes.size())
        || SysCalls().Sync(fd.Get(), false) != 0
        || !fd.Close())
        ThrowIo("cannot write", path);
    if (SysCalls().Rename(tmpl.c_str(), path.c_str()) != 0)
        ThrowIo("cannot write", path);
    SyncFolder(path.parent_path());
}

// Moves a cache entry that is of no use aside (`ddmmyy.zip.bad`, replacing an older one), so the
// day can be fetched again and the new archive stored under its name.
void SetAside(const std::filesystem::path& path)
{
    if (SysCalls().Rename(path.c_str(), (path.string() + ".bad").c_str()) != 0) {
        // It stays; a plain file is replaced by the new archive's rename all the same.
    }
}

// The day's archive and its day file from the cache. False when the cache has none that is any
// use: no entry, an entry that is not a plain file (a link, a FIFO, a folder), or an archive that
// fails its checks when read (empty, cut, not a ZIP, no day file, a damaged one); a plain file or
// folder of that kind is set aside. A link or FIFO is left for the new archive to replace.
bool ReadCachedDay(const std::filesystem::path& path, const std::string& dayFileName, std::string& archive,
    std::string& dayText)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        SetAside(path);
    if (!S_ISREG(st.st_mode))
        return false;
    if (ReadArchiveFile(path, archive)) {
        TZipImage zip(archive);
        if (zip.LooksLikeZip() && zip.IsIntact() && zip.ReadFile(dayFileName, dayText))
            return true;
    }
    SetAside(path);
    return false;
}

// The third item of a quote line, the time, as CsvField gives it. Lines as the service writes
// them ("CODE,YYYYMMDD,HHMMSS,...") are read in place; anything else goes the long way.
std::string_view TimeItem(std::string_view line, std::string& scratch)
{
    if (line.size() >= 20 && line[6] == ',' && line[15] == ',') {
        bool plain = true;
        for (std::size_t i = 0; i < 20 && plain; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            plain = i == 6 || i == 15 ? true : c > 0x20 && c != ',' && c != '"' && c != '\'';
        }
        if (plain) {
            std::size_t end = 16;
            while (end < line.size() && static_cast<unsigned char>(line[end]) > 0x20 && line[end] != ',')
                ++end;
            return line.substr(16, end - 16);
        }
    }
    scratch = CsvField(line, 3);
    return scratch;
}

// The run's lock on its timeframe folder: a second run on the same folder, in this process or
// another, is refused while this one lives. The kernel lets go when the process dies.
TFd LockChartDir(const std::filesystem::path& chartDir)
{
    const std::filesystem::path path = chartDir / RunLockName;
    TFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        return fd; // the folder cannot be written: the days fail on their own
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            throw ERunLocked(chartDir);
        break;
    }
    return fd;
}

// Removes the half-stored archives that killed runs left in the cache. A live run renames its own
// within the download's time limit, so one an hour old belongs to nobody.
void RemoveDeadParts(const std::filesystem::path& cacheDir)
{
    std::error_code ec;
    const auto deadline = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (std::filesystem::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".zip.part.") == std::string::npos || !it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        std::error_code timeError;
        if (it->last_write_time(timeError) < deadline && !timeError)
            ::unlink(it->path().c_str());
    }
}

} // namespace

struct TVarnoltEngine::TRun
{
    int DayCount = 0;
    int DayTotal = 0;
    double CurrentDay = 0;
    std::filesystem::path CacheDir;
    std::filesystem::path ChartDir;
    std::filesystem::path ScratchDir;
    TFd Lock;
    // The old CSV files go only when the run has a day to write into them.
    bool Cleared = false;
};

TVarnoltEngine::TVarnoltEngine(QObject* owner, std::unique_ptr<IVltProgress> progress)
    : QObject(owner)
    , Http(std::make_unique<THttpClient>())
    , ProgForm(progress ? std::move(progress) : std::make_unique<TSilentProgress>())
    , BaseUrl(DefaultBaseUrl)
{
    if (QCoreApplication::instance())
        ScratchDir = DefaultScratchDir();
}

TVarnoltEngine::~TVarnoltEngine()
{
    for (auto& builder : FBars)
        builder.reset();
    ProgForm.reset();
    Http.reset();
}

bool TVarnoltEngine::event(QEvent* e)
{
    if (e->type() == WM_VLT_ABORT) {
        Aborted = true;
        return true;
    }
    return QObject::event(e);
}

bool TVarnoltEngine::IsChecked(int pair) const
{
    return Settings != nullptr
        && Settings->ReadBool(SettingsSection, PairNames[static_cast<std::size_t>(pair)], false);
}

void TVarnoltEngine::PumpMessages()
{
    if (!QCoreApplication::instance())
        return;
    // Events posted while others are handled (a confirmed stop, say) are delivered too.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

void TVarnoltEngine::ClearCsvFiles(const std::filesystem::path& chartDir)
{
    CsvCleared = true;
    for (int pair = 0; pair < PairCount; ++pair) {
        if (!IsChecked(pair))
            continue;
        std::error_code ec;
        std::filesystem::remove(chartDir / (std::string(PairCodes[static_cast<std::size_t>(pair)]) + ".csv"), ec);
        // A file that cannot be deleted stays; the run appends to it.
    }
}

void TVarnoltEngine::SaveTicks(const std::filesystem::path& textPath, const std::filesystem::path& chartDir)
{
    TDeleteOnExit dayFile(textPath);
    SaveDayText(ReadWholeFile(textPath), chartDir);
}

void TVarnoltEngine::SaveDayText(std::string_view text, const std::filesystem::path& chartDir)
{

    // The files open in table order; one that cannot be opened ends the day for itself and every
    // pair after it, as a per-pair pass in table order would.
    std::array<TCsvOut, PairCount> out;
    std::uint32_t live = 0; // pairs whose files take the day's lines
    int failed = PairCount; // the first pair whose file failed
    std::string error;
    for (int pair = 0; pair < PairCount; ++pair) {
        if (!IsChecked(pair))
            continue;
        const auto& code = PairCodes[static_cast<std::size_t>(pair)];
        if (!out[static_cast<std::size_t>(pair)].Open(chartDir / (std::string(code) + ".csv"))) {
            failed = pair;
            error = out[static_cast<std::size_t>(pair)].Error();
            break;
        }
        live |= 1u << pair;
    }
    const auto fail = [&](int pair) {
        if (pair < failed) {
            failed = pair;
            error = out[static_cast<std::size_t>(pair)].Error();
        }
        live &= (1u << pair) - 1;
    };

    for (int pair = 0; Style && pair < PairCount; ++pair) {
        TCsvOut& file = out[static_cast<std::size_t>(pair)];
        if ((live >> pair & 1u) != 0)
            Style->Begin(pair, file.IsEmpty(), file.Buffer());
    }

    // One pass over the text gives each checked pair the kept lines of its first block, exactly
    // what a scan per pair from the first line would give; the pass ends when every block has.
    std::uint32_t inBlock = 0;
    std::uint32_t pending = live; // pairs whose block has not ended yet
    std::size_t pos = 0;
    std::string scratch;
    TQuickCodes quick;
    while ((pending &= live) != 0 && pos < text.size()) {
        bool lettersAfterCode = false;
        const std::string_view line = NextLine(text, pos, lettersAfterCode);
        std::uint32_t found = 0;
        const bool quickLine = quick.Find(line, lettersAfterCode, pending, found);
        if (!quickLine)
            found = CodeScanner.Find(line, pending);
        pending &= ~(inBlock & ~found);
        inBlock = found;
        if (found == 0)
            continue;
        if (Style) {
            for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
                const int pair = __builtin_ctz(bits);
                TCsvOut& file = out[static_cast<std::size_t>(pair)];
                Style->Add(pair, line, file.Buffer());
                if (!file.Spill())
                    fail(pair);
            }
            continue;
        }
        if (Bars == TBarMode::Ohlc) {
            for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
                const int pair = __builtin_ctz(bits);
                auto& builder = FBars[static_cast<std::size_t>(pair)];
                if (!builder)
                    builder = std::make_unique<TOhlcBuilder>(PairCodes[static_cast<std::size_t>(pair)], ChartIndex);
                TCsvOut& file = out[static_cast<std::size_t>(pair)];
                builder->Add(line, file.Buffer());
                if (!file.Spill())
                    fail(pair);
            }
            continue;
        }
        std::uint16_t hour, minute;
        if (quickLine && line.size() >= 20 && line[15] == ',' && AllDigits(Load8(line.data() + 7))
            && IsDigit(line[16]) && IsDigit(line[17]) && IsDigit(line[18]) && IsDigit(line[19])) {
            // "CODE,YYYYMMDD,HHMM...": the time item starts at byte 16.
            hour = static_cast<std::uint16_t>((line[16] - '0') * 10 + (line[17] - '0'));
            minute = static_cast<std::uint16_t>((line[18] - '0') * 10 + (line[19] - '0'));
        } else if (const std::string_view time = TimeItem(line, scratch);
                   time.size() >= 4 && IsDigit(time[0]) && IsDigit(time[1]) && IsDigit(time[2]) && IsDigit(time[3])) {
            hour = static_cast<std::uint16_t>((time[0] - '0') * 10 + (time[1] - '0'));
            minute = static_cast<std::uint16_t>((time[2] - '0') * 10 + (time[3] - '0'));
        } else {
            hour = TimePart(time, 0);
            minute = TimePart(time, 2);
        }
        if (!KeepLine(ChartIndex, hour, minute))
            continue;
        for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
            const int pair = __builtin_ctz(bits);
            TCsvOut& file = out[static_cast<std::size_t>(pair)];
            file.AddLine(line);
            if (!file.Spill())
                fail(pair);
        }
    }

    for (int pair = 0; pair < PairCount; ++pair)
        if ((live >> pair & 1u) != 0 && !out[static_cast<std::size_t>(pair)].Close())
            fail(pair);
    if (failed == PairCount)
        return;
    // The failing pair and those after it get nothing of the day.
    for (int pair = failed; pair < PairCount; ++pair)
        out[static_cast<std::size_t>(pair)].CutBack();
    throw std::runtime_error(error);
}

void TVarnoltEngine::StepProgress(TRun& run, TDayOutcome outcome, const std::string& detail)
{
    ProgForm->DayFinished(run.CurrentDay, outcome, detail);
    if (AfterDay)
        AfterDay(run.CurrentDay, outcome);
    run.CurrentDay += 1.0;
    run.DayCount += 1;
    ProgForm->SetPosition(run.DayCount);
    ProgForm->SetCountText(QStringLiteral("%1/%2").arg(run.DayCount).arg(run.DayTotal));
    ProgForm->Show();
    ProgForm->Update();
}

void TVarnoltEngine::Execute()
{
    const auto chartName = ChartName(ChartIndex);
    if (!chartName)
        throw std::invalid_argument("時間足が選択されていません。");

    TRun run;
    run.DayTotal = WholeDays(EndDate) - WholeDays(StartDate);
    ProgForm->SetMessageText(QStringLiteral("準備中です"));
    ProgForm->SetMax(run.DayTotal);
    ProgForm->SetPosition(0);
    ProgForm->SetCountText(QStringLiteral("0/%1").arg(run.DayTotal));
    ProgForm->Show();
    ProgForm->Update();
    Aborted = false;
    CsvCleared = false;

    const std::filesystem::path root(SaveDir);
    run.CacheDir = root / CacheFolderName;
    run.ChartDir = root / ChartFolderName(ChartIndex, Bars, Style.get());
    run.ScratchDir = ScratchDir;
    // Failures show later, as failed days.
    ForceDirectories(run.CacheDir);
    ForceDirectories(run.ChartDir);
    ForceDirectories(run.ScratchDir);
    try {
        run.Lock = LockChartDir(run.ChartDir);
    } catch (...) {
        ProgForm->Close();
        throw;
    }
    RemoveDeadParts(run.CacheDir);

    // Before the hooks, which may give the pairs the bars an earlier run left open.
    if (Style)
        Style->Reset(ChartIndex);
    if (BeforeDays)
        BeforeDays(run.ChartDir);
    // Files carried on from an earlier run are neither deleted nor started afresh.
    run.Cleared = KeepCsvFiles;
    if (!KeepCsvFiles) {
        for (auto& builder : FBars)
            builder.reset();
    }

    run.CurrentDay = StartDate;
    while (run.CurrentDay < EndDate) {
        if (SkipDay && SkipDay(run.CurrentDay)) {
            run.CurrentDay += 1.0;
            ProgForm->SetPosition(++run.DayCount);
            continue;
        }
        if (ProcessDay(run) == TDayEnd::Stopped)
            break;
    }
    FinishBars(run.ChartDir);
    ProgForm->Close();
}

void TVarnoltEngine::FinishBars(const std::filesystem::path& chartDir)
{
    for (int pair = 0; pair < PairCount; ++pair) {
        auto& builder = FBars[static_cast<std::size_t>(pair)];
        std::string last;
        if (builder) {
            builder->Finish(last);
            builder.reset();
        } else if (!Style || !Style->Finish(pair, last)) {
            continue;
        }
        try {
            AppendToCsv(chartDir / (std::string(PairCodes[static_cast<std::size_t>(pair)]) + ".csv"), last);
        } catch (const std::exception&) {
            // Like any failed write of a day: the file keeps what it had.
        }
    }
}

std::string TVarnoltEngine::BarState() const
{
    if (Bars != TBarMode::Ohlc)
        return {};
    std::string state;
    for (int pair = 0; pair < PairCount; ++pair) {
        const auto& builder = FBars[static_cast<std::size_t>(pair)];
        if (!state.empty())
            state += ' ';
        state += Style ? Style->State(pair) : builder ? builder->State() : "_";
    }
    return state;
}

void TVarnoltEngine::RestoreBarState(std::string_view state)
{
    for (int pair = 0; pair < PairCount; ++pair) {
        const std::size_t space = state.find(' ');
        const std::string_view item = state.substr(0, space);
        state = space == std::string_view::npos ? std::string_view() : state.substr(space + 1);
        auto& builder = FBars[static_cast<std::size_t>(pair)];
        builder.reset();
        if (Style)
            Style->SetState(pair, item == "_" ? std::string_view() : item);
        if (Style || item.empty() || item == "_")
            continue;
        builder = std::make_unique<TOhlcBuilder>(PairCodes[static_cast<std::size_t>(pair)], ChartIndex);
        builder->SetState(item);
    }
}

bool TVarnoltEngine::PauseBeforeRetry(int attempt)
{
    const auto pause = RetryPause * (1LL << std::min(attempt, 16));
    const auto until = std::chrono::steady_clock::now() + pause;
    // The pause is a check point of its own: a stop ends it at once.
    while (std::chrono::steady_clock::now() < until) {
        PumpMessages();
        if (Aborted)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        QThread::msleep(static_cast<unsigned long>(std::clamp<long long>(left.count(), 0, 20)));
    }
    return true;
}

bool TVarnoltEngine::Download(const std::string& url, std::string& buffer)
{
    for (int attempt = 0;; ++attempt) {
        try {
            Http->Get(url, buffer);
            return true;
        } catch (const EHttpStopped&) {
            return false; // a stop, like one heard at a check point: the day is not counted
        } catch (const EHttpError& e) {
            // Only what may pass is tried again: no answer, or a failure of the service itself.
            const bool passing = e.Status() == 0 || e.Status() >= 500;
            if (!passing || attempt >= Retries)
                throw EDayFailed(e.Status() == 404 ? TDayOutcome::NoArchive : TDayOutcome::DownloadFailed, e.what());
        }
        if (!PauseBeforeRetry(attempt))
            return false;
    }
}

TVarnoltEngine::TDayEnd TVarnoltEngine::ProcessDay(TRun& run)
{
    // A stop leaves the day uncounted; Execute closes the dialog.
    auto stopped = [this] { return Aborted; };

    TDayOutcome outcome = TDayOutcome::Saved;
    std::string detail;
    try {
        // The day's archive, whole in memory, and its day file, inflated from it; the buffers
        // live on from day to day, so a run does not fault in fresh pages for every day.
        // Their old bytes are only ever overwritten: clearing them first would zero megabytes a day.
        std::string& archive = FArchive;
        std::string& dayText = FDayText;
        ProgForm->SetMessageText(QStringLiteral("ダウンロード中です"));
        ProgForm->Update();
        PumpMessages();
        if (stopped())
            return TDayEnd::Stopped;

        const std::string name = FormatDdMmYy(run.CurrentDay);
        const std::string dayFileName = name + ".txt";
        const std::filesystem::path archivePath = run.CacheDir / (name + ".zip");
        std::string source = archivePath.string();
        bool haveDayText = ReadCachedDay(archivePath, dayFileName, archive, dayText);
        if (!haveDayText) {
            const TCalendarDate date = DecodeDate(run.CurrentDay);
            char folder[32];
            std::snprintf(folder, sizeof folder, "%d/%.2d/", date.Year, date.Month);
            const std::string url = BaseUrl + folder + name + ".zip";
            source = url;
            if (!Download(url, archive))
                return TDayEnd::Stopped;
            // Only a whole, sound archive that holds the day's sound day file is kept: anything
            // else is asked for again next time.
            TZipImage zip(archive);
            if (!zip.LooksLikeZip())
                throw EDayFailed(TDayOutcome::NotZip, archive.empty() ? url + ": empty answer" : url + ": not a ZIP archive");
            if (!zip.IsIntact() || (zip.HasFile(dayFileName) && !zip.ReadFile(dayFileName, dayText)))
                throw EDayFailed(TDayOutcome::NotZip, url + ": incomplete or damaged ZIP archive");
            haveDayText = zip.HasFile(dayFileName);
            try {
                if (haveDayText)
                    StoreArchive(archivePath, archive);
            } catch (const std::exception& e) {
                throw EDayFailed(TDayOutcome::SaveFailed, e.what());
            }
        }

        ProgForm->SetMessageText(QStringLiteral("解凍中です"));
        ProgForm->Update();
        {
            TZipImage zip(archive);
            // The day's text comes from its own archive only: a day file lying in the scratch
            // folder (a stopped run's, or another day's archive's) is never read.
            ::unlink((run.ScratchDir / dayFileName).c_str());
            zip.ExtractAllBut(run.ScratchDir / "", dayFileName);
        }
        if (!haveDayText)
            throw EDayFailed(TDayOutcome::NoDayFile, source + ": no " + dayFileName + " in the archive");
        PumpMessages();
        if (stopped())
            return TDayEnd::Stopped;

        ProgForm->SetMessageText(QStringLiteral("保存中です"));
        ProgForm->Update();
        try {
            if (!run.Cleared) {
                ClearCsvFiles(run.ChartDir);
                run.Cleared = true;
            }
            SaveDayText(dayText, run.ChartDir);
        } catch (const std::exception& e) {
            throw EDayFailed(TDayOutcome::SaveFailed, e.what());
        }
        PumpMessages();
        if (stopped())
            return TDayEnd::Stopped;
    } catch (const EDayFailed& e) {
        // A failed day is skipped and counted; the window shows nothing of it.
        outcome = e.Outcome;
        detail = e.what();
    } catch (const std::exception& e) {
        outcome = TDayOutcome::DownloadFailed;
        detail = e.what();
    } catch (...) {
        outcome = TDayOutcome::DownloadFailed;
        detail = "unknown error";
    }
    StepProgress(run, outcome, detail);
    return TDayEnd::Counted;
}

} // namespace Vlt
