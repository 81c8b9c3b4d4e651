#include "VltEngine.h"

#include "VltArchive.h"
#include "VltBars.h"
#include "VltDate.h"
#include "VltFile.h"
#include "VltIniFile.h"
#include "VltPaths.h"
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

// Hour or minute of a quote line's time: two characters read as an integer the way the settings
// read one, 0 when they are not a number; held in 16 bits like the rest of the filter.
std::uint16_t TimePart(std::string_view item, std::size_t from)
{
    if (from >= item.size())
        return 0;
    const std::string_view two = item.substr(from, 2);
    if (two.size() == 2 && two[0] >= '0' && two[0] <= '9' && two[1] >= '0' && two[1] <= '9')
        return static_cast<std::uint16_t>((two[0] - '0') * 10 + (two[1] - '0'));
    std::int32_t value = 0;
    if (!TryParseIniInteger(two, value))
        return 0;
    return static_cast<std::uint16_t>(value);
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

// The next line of the text from `pos`: a line ends at CR LF, LF or CR.
std::string_view NextLine(std::string_view text, std::size_t& pos)
{
    const char* start = text.data() + pos;
    const std::size_t left = text.size() - pos;
    const void* lf = std::memchr(start, '\n', left);
    const std::size_t lfAt = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : left;
    const void* cr = std::memchr(start, '\r', lfAt);
    std::size_t length = lfAt;
    std::size_t ending = lf ? 1 : 0;
    if (cr) {
        length = static_cast<std::size_t>(static_cast<const char*>(cr) - start);
        ending = length + 1 == lfAt ? 2 : 1;
    }
    pos += length + ending;
    return std::string_view(start, length);
}

// Appends `bytes` to the CSV file, creating it empty when missing; a failed write is cut back to
// the file's length before it, so the file never ends in half a line.
void AppendToCsv(const std::filesystem::path& path, const std::string& bytes)
{
    TFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        ThrowIo("cannot open", path);
    if (!bytes.empty()) {
        struct stat st {};
        const bool sized = ::fstat(fd.Get(), &st) == 0;
        if (!WriteAll(fd.Get(), bytes.data(), bytes.size())) {
            const int error = errno;
            if (sized && ::ftruncate(fd.Get(), st.st_size) != 0) {
                // Nothing more can be done for the file; the write error is the one to report.
            }
            errno = error;
            ThrowIo("cannot write", path);
        }
    }
    if (!fd.Close())
        ThrowIo("cannot close", path);
}

bool LooksLikeZip(std::string_view bytes)
{
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K'
        && ((bytes[2] == '\x03' && bytes[3] == '\x04') || (bytes[2] == '\x05' && bytes[3] == '\x06'));
}

bool FileLooksLikeZip(const std::filesystem::path& path)
{
    char head[4] = {};
    TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Get() >= 0 && ::read(fd.Get(), head, sizeof head) == 4 && LooksLikeZip(std::string_view(head, 4));
}

// Writes the archive under a temporary name in the cache and renames it into place, so the
// day's name never holds a half-written archive.
void StoreArchive(const std::filesystem::path& path, const std::string& bytes)
{
    std::string tmpl = path.string() + ".part.XXXXXX";
    TFd fd(::mkstemp(tmpl.data()));
    if (fd.Get() < 0)
        ThrowIo("cannot write", path);
    TDeleteOnExit leftover{std::filesystem::path(tmpl)};
    if (::fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), bytes.data(), bytes.size()) || !fd.Close())
        ThrowIo("cannot write", path);
    if (::rename(tmpl.c_str(), path.c_str()) != 0)
        ThrowIo("cannot write", path);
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
    std::string text = ReadWholeFile(textPath);
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);

    // One pass over the text gives each checked pair the kept lines of its first block, exactly
    // what a scan per pair from the first line would give; the pass ends when every block has.
    std::uint32_t wanted = 0;
    for (int pair = 0; pair < PairCount; ++pair)
        if (IsChecked(pair))
            wanted |= 1u << pair;
    std::array<std::string, PairCount> kept;
    std::uint32_t inBlock = 0;
    std::uint32_t pending = wanted; // pairs whose block has not ended yet
    std::size_t pos = 0;
    while (pending != 0 && pos < text.size()) {
        const std::string_view line = NextLine(text, pos);
        const std::uint32_t found = CodeScanner.Find(line, pending);
        pending &= ~(inBlock & ~found);
        inBlock = found;
        if (found == 0)
            continue;
        if (Bars == TBarMode::Ohlc) {
            for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
                const int pair = __builtin_ctz(bits);
                auto& builder = FBars[static_cast<std::size_t>(pair)];
                if (!builder)
                    builder = std::make_unique<TOhlcBuilder>(PairCodes[static_cast<std::size_t>(pair)], ChartIndex);
                builder->Add(line, kept[static_cast<std::size_t>(pair)]);
            }
            continue;
        }
        const std::string time = CsvField(line, 3);
        const std::uint16_t hour = TimePart(time, 0);
        const std::uint16_t minute = TimePart(time, 2);
        if (!KeepLine(ChartIndex, hour, minute))
            continue;
        for (std::uint32_t bits = found; bits != 0; bits &= bits - 1) {
            std::string& out = kept[static_cast<std::size_t>(__builtin_ctz(bits))];
            out.append(line).append("\r\n");
        }
    }

    for (int pair = 0; pair < PairCount; ++pair) {
        if ((wanted >> pair & 1u) == 0)
            continue;
        const auto& code = PairCodes[static_cast<std::size_t>(pair)];
        AppendToCsv(chartDir / (std::string(code) + ".csv"), kept[static_cast<std::size_t>(pair)]);
    }
}

void TVarnoltEngine::StepProgress(TRun& run, TDayOutcome outcome, const std::string& detail)
{
    ProgForm->DayFinished(run.CurrentDay, outcome, detail);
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

    const std::filesystem::path root(SaveDir);
    run.CacheDir = root / CacheFolderName;
    run.ChartDir = root / std::string(*chartName);
    run.ScratchDir = ScratchDir;
    // Failures show later, as failed days.
    ForceDirectories(run.CacheDir);
    ForceDirectories(run.ChartDir);
    ForceDirectories(run.ScratchDir);
    RemoveDeadParts(run.CacheDir);

    ClearCsvFiles(run.ChartDir);
    for (auto& builder : FBars)
        builder.reset();

    run.CurrentDay = StartDate;
    while (run.CurrentDay < EndDate) {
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
        if (!builder)
            continue;
        std::string last;
        builder->Finish(last);
        builder.reset();
        try {
            AppendToCsv(chartDir / (std::string(PairCodes[static_cast<std::size_t>(pair)]) + ".csv"), last);
        } catch (const std::exception&) {
            // Like any failed write of a day: the file keeps what it had.
        }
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
        std::string buffer;
        ProgForm->SetMessageText(QStringLiteral("ダウンロード中です"));
        ProgForm->Update();
        PumpMessages();
        if (stopped())
            return TDayEnd::Stopped;

        const std::string name = FormatDdMmYy(run.CurrentDay);
        const std::filesystem::path archivePath = run.CacheDir / (name + ".zip");
        if (!PathExists(archivePath)) {
            const TCalendarDate date = DecodeDate(run.CurrentDay);
            char folder[32];
            std::snprintf(folder, sizeof folder, "%d/%.2d/", date.Year, date.Month);
            const std::string url = BaseUrl + folder + name + ".zip";
            if (!Download(url, buffer))
                return TDayEnd::Stopped;
            // An empty or non-ZIP answer is not kept: the next run asks the service again.
            if (!LooksLikeZip(buffer))
                throw EDayFailed(TDayOutcome::NotZip, buffer.empty() ? url + ": empty answer" : url + ": not a ZIP archive");
            try {
                StoreArchive(archivePath, buffer);
            } catch (const std::exception& e) {
                throw EDayFailed(TDayOutcome::SaveFailed, e.what());
            }
            buffer.clear();
            buffer.shrink_to_fit();
        }

        ProgForm->SetMessageText(QStringLiteral("解凍中です"));
        ProgForm->Update();
        ExtractArchive(archivePath, run.ScratchDir / "", TArchiverType::atZip);
        const std::filesystem::path textPath = run.ScratchDir / (name + ".txt");
        PumpMessages();
        if (stopped())
            return TDayEnd::Stopped;
        if (!PathExists(textPath)) {
            if (FileLooksLikeZip(archivePath))
                throw EDayFailed(TDayOutcome::NoDayFile, archivePath.string() + ": no " + name + ".txt in the archive");
            throw EDayFailed(TDayOutcome::NotZip, archivePath.string() + ": not a ZIP archive");
        }

        ProgForm->SetMessageText(QStringLiteral("保存中です"));
        ProgForm->Update();
        try {
            SaveTicks(textPath, run.ChartDir);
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
