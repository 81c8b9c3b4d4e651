// SPDX-License-Identifier: MIT
// The benchmark of the fetch run: warm runs against a libzip floor, the progress dialog against
// no dialog, a cold run against a slow loopback service, and the peak memory of long runs. Every
// ratio is taken inside one run of this program, its two sides alternated, so the machine's own
// speed cancels out. `make bench` builds it optimised and runs it; `dz_bench --help` lists options.

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "VltDate.h"
#include "VltEngine.h"
#include "VltIniFile.h"
#include "VltPaths.h"
#include "VltProgFm.h"
#include "VltTables.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <libdeflate.h>
#include <memory>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>

extern char** environ;

using namespace Vlt;
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// Bumped whenever the generated data changes, so older data in the build tree is made again.
constexpr std::string_view DataVersion = "dz-bench-data 1";
constexpr int ServiceDelayMs = 5;
constexpr int MemoryShortDays = 250;
constexpr int MemoryLongDays = 1000;
constexpr double MiB = 1024.0 * 1024.0;

// ---------------------------------------------------------------------------------------------
// The day files, shaped like the service's.

struct TInstrument
{
    std::string_view Code;
    double Price; // a plausible level for early 2011
    int Decimals;
};

// The service's 18 instruments in its order, then others as recent day files carry them.
// clang-format off
constexpr std::array<TInstrument, 68> Instruments = {{
    {"EURUSD", 1.3345, 4}, {"GBPUSD", 1.5560, 4}, {"USDCHF", 0.9350, 4}, {"USDJPY", 81.50, 2},
    {"EURGBP", 0.8580, 4}, {"EURCHF", 1.2480, 4}, {"EURJPY", 108.80, 2}, {"GBPCHF", 1.4550, 4},
    {"GBPJPY", 126.80, 2}, {"CHFJPY", 87.10, 2},  {"USDCAD", 0.9950, 4}, {"EURCAD", 1.3280, 4},
    {"AUDUSD", 1.0150, 4}, {"AUDJPY", 82.70, 2},  {"NZDUSD", 0.7720, 4}, {"NZDJPY", 62.90, 2},
    {"XAUUSD", 1420.50, 2}, {"XAGUSD", 30.8500, 4},
    {"AUDCAD", 1.0100, 4}, {"AUDCHF", 0.9490, 4}, {"AUDNZD", 1.3150, 4}, {"AUDSGD", 1.3050, 4},
    {"CADCHF", 0.9400, 4}, {"CADJPY", 81.90, 2},  {"CHFSGD", 1.3750, 4}, {"EURAUD", 1.3150, 4},
    {"EURCZK", 24.6500, 4}, {"EURDKK", 7.4550, 4}, {"EURHKD", 10.3800, 4}, {"EURHUF", 276.50, 2},
    {"EURMXN", 16.4500, 4}, {"EURNOK", 7.8200, 4}, {"EURNZD", 1.7300, 4}, {"EURPLN", 3.9500, 4},
    {"EURSEK", 9.0000, 4}, {"EURSGD", 1.7150, 4}, {"EURTRY", 2.0700, 4}, {"EURZAR", 8.9000, 4},
    {"GBPAUD", 1.5330, 4}, {"GBPCAD", 1.5480, 4}, {"GBPNZD", 2.0150, 4}, {"GBPSGD", 1.9980, 4},
    {"GBPZAR", 10.3700, 4}, {"HKDJPY", 10.48, 2},  {"NZDCAD", 0.7680, 4}, {"NZDCHF", 0.7220, 4},
    {"NZDSGD", 0.9920, 4}, {"SGDJPY", 63.50, 2},  {"USDCNH", 6.6000, 4}, {"USDCZK", 18.4700, 4},
    {"USDDKK", 5.5870, 4}, {"USDHKD", 7.7750, 4}, {"USDHUF", 207.20, 2}, {"USDILS", 3.5400, 4},
    {"USDMXN", 12.3300, 4}, {"USDNOK", 5.8600, 4}, {"USDPLN", 2.9600, 4}, {"USDRUB", 30.50, 2},
    {"USDSEK", 6.7400, 4}, {"USDSGD", 1.2850, 4}, {"USDTHB", 30.10, 2},  {"USDTRY", 1.5500, 4},
    {"USDZAR", 6.6700, 4}, {"XAUEUR", 1064.50, 2}, {"XAGEUR", 23.1200, 4}, {"XPTUSD", 1760.00, 2},
    {"XPDUSD", 790.00, 2}, {"ZARJPY", 12.22, 2},
}};
// clang-format on

// splitmix64: the same numbers on every machine and library, unlike the standard distributions.
class TRandom
{
public:
    explicit TRandom(std::uint64_t seed)
        : FState(seed)
    {
    }
    std::uint64_t Next()
    {
        std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::int64_t Between(std::int64_t lo, std::int64_t hi)
    {
        return lo + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

private:
    std::uint64_t FState;
};

const std::string_view HeaderLine = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";

// The first 18 instruments are the program's pairs; a line of one of them is what a 1-minute run
// keeps, its 000000 line what a 1-day run keeps.
struct TDayText
{
    std::string Text;
    std::uint64_t KeptMinute = 0;
    std::uint64_t KeptDay = 0;
};

void AppendPrice(std::string& out, std::int64_t ticks, int decimals)
{
    static constexpr std::int64_t Scale[] = { 1, 10, 100, 1000, 10000 };
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%lld.%0*lld", static_cast<long long>(ticks / Scale[decimals]),
        decimals, static_cast<long long>(ticks % Scale[decimals]));
    out.append(buffer, static_cast<std::size_t>(n));
}

std::string YyyyMmDd(double serial)
{
    const TCalendarDate d = DecodeDate(serial);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", d.Year, d.Month, d.Day);
    return buffer;
}

// One day: every instrument's minutes 000100 .. 235900 and the 000000 of the next day, a few
// missing, prices a seeded random walk; CR LF line ends.
TDayText MakeDayText(int dayIndex, double serial)
{
    TDayText day;
    day.Text.reserve(5600000);
    day.Text.append(HeaderLine);
    const std::string today = YyyyMmDd(serial);
    const std::string tomorrow = YyyyMmDd(serial + 1);
    for (std::size_t k = 0; k < Instruments.size(); ++k) {
        const TInstrument& instrument = Instruments[k];
        TRandom random(static_cast<std::uint64_t>(dayIndex) * 1000003u + k * 7919u + 17u);
        const double scale = instrument.Decimals == 4 ? 10000.0 : 100.0;
        const auto base = static_cast<std::int64_t>(instrument.Price * scale + 0.5);
        // Moves of a minute: a few ticks for the currencies, more for the metals and the exotics.
        const std::int64_t step = std::max<std::int64_t>(2, base / 10000);
        std::int64_t close = base + random.Between(-40 * step, 40 * step);
        for (int minute = 1; minute <= 1440; ++minute) {
            const bool last = minute == 1440;
            if (!last && random.Between(0, 199) == 0)
                continue; // a minute without a quote
            const std::int64_t open = close;
            close = open + random.Between(-step, step) + (base - open) / 2000; // held near its level
            const std::int64_t high = std::max(open, close) + random.Between(0, step);
            const std::int64_t low = std::max<std::int64_t>(1, std::min(open, close) - random.Between(0, step));
            const std::size_t start = day.Text.size();
            char time[8];
            std::snprintf(time, sizeof time, "%02d%02d00", (minute / 60) % 24, minute % 60);
            day.Text.append(instrument.Code).append(",").append(last ? tomorrow : today).append(",").append(time);
            for (const std::int64_t price : { open, high, low, close }) {
                day.Text.append(",");
                AppendPrice(day.Text, price, instrument.Decimals);
            }
            day.Text.append("\r\n");
            if (k < static_cast<std::size_t>(PairCount)) {
                day.KeptMinute += day.Text.size() - start;
                if (last)
                    day.KeptDay += day.Text.size() - start;
            }
        }
    }
    return day;
}

struct TDay
{
    double Serial = 0;
    std::string Name; // ddmmyy
    fs::path Archive;
    std::uint64_t TextBytes = 0;
    std::uint64_t ArchiveBytes = 0;
    std::uint64_t KeptMinute = 0;
    std::uint64_t KeptDay = 0;
};

// The first day of the data; a function, so it never depends on the order of static initialisation.
double FirstDay()
{
    static const double Day = EncodeDate(2011, 1, 3);
    return Day;
}

[[noreturn]] void Fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// Deflates `text` into a ZIP archive with the one entry `entryName`, written under a temporary
// name and renamed into place.
void WriteArchive(const fs::path& path, const std::string& entryName, const std::string& text)
{
    const fs::path part = path.string() + ".part";
    int error = 0;
    zip_t* archive = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        Fail("cannot create " + part.string());
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, entryName.c_str(), source, ZIP_FL_ENC_RAW) : -1;
    if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
        if (source && index < 0)
            zip_source_free(source);
        zip_discard(archive);
        Fail("cannot add " + entryName + " to " + part.string());
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        Fail("cannot write " + part.string());
    }
    fs::rename(part, path);
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        Fail("cannot write " + path.string());
}

// The manifest keeps each day's sizes, so reused data needs no second look.
std::vector<TDay> LoadManifest(const fs::path& dir)
{
    std::vector<TDay> days;
    std::ifstream in(dir / "manifest.txt");
    std::string line;
    if (!in || !std::getline(in, line) || line != DataVersion)
        return days;
    TDay day;
    while (in >> day.Name >> day.TextBytes >> day.ArchiveBytes >> day.KeptMinute >> day.KeptDay) {
        day.Serial = FirstDay() + static_cast<double>(days.size());
        day.Archive = dir / (day.Name + ".zip");
        std::error_code ec;
        if (day.Name != FormatDdMmYy(day.Serial) || fs::file_size(day.Archive, ec) != day.ArchiveBytes)
            break; // the rest is made again
        days.push_back(day);
    }
    return days;
}

void SaveManifest(const fs::path& dir, const std::vector<TDay>& days)
{
    std::ostringstream out;
    out << DataVersion << '\n';
    for (const TDay& day : days)
        out << day.Name << ' ' << day.TextBytes << ' ' << day.ArchiveBytes << ' ' << day.KeptMinute << ' '
            << day.KeptDay << '\n';
    WriteBytes(dir / "manifest.txt.part", out.str());
    fs::rename(dir / "manifest.txt.part", dir / "manifest.txt");
}

std::vector<TDay> EnsureData(const fs::path& dir, int count)
{
    fs::create_directories(dir);
    std::vector<TDay> days = LoadManifest(dir);
    if (static_cast<int>(days.size()) >= count) {
        days.resize(static_cast<std::size_t>(count));
        return days;
    }
    std::fprintf(stderr, "making %d day archives in %s ...\n", count - static_cast<int>(days.size()), dir.c_str());
    while (static_cast<int>(days.size()) < count) {
        TDay day;
        const int index = static_cast<int>(days.size());
        day.Serial = FirstDay() + index;
        day.Name = FormatDdMmYy(day.Serial);
        day.Archive = dir / (day.Name + ".zip");
        const TDayText text = MakeDayText(index, day.Serial);
        WriteArchive(day.Archive, day.Name + ".txt", text.Text);
        day.TextBytes = text.Text.size();
        day.ArchiveBytes = fs::file_size(day.Archive);
        day.KeptMinute = text.KeptMinute;
        day.KeptDay = text.KeptDay;
        days.push_back(day);
        if (days.size() % 50 == 0 || static_cast<int>(days.size()) == count) {
            SaveManifest(dir, days);
            std::fprintf(stderr, "  %zu/%d\n", days.size(), count);
        }
    }
    return days;
}

// The archive's bytes with its one entry renamed (a name of the same length): the same day file
// filed under another date.
std::string RenameEntry(std::string bytes, const std::string& from, const std::string& to)
{
    auto u16 = [&bytes](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]))
            | static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto replace = [&](std::size_t at, std::size_t length) {
        if (length != from.size() || bytes.compare(at, length, from) != 0)
            Fail("unexpected archive layout");
        bytes.replace(at, length, to);
    };
    if (from.size() != to.size() || bytes.size() < 22 || bytes.compare(0, 4, "PK\x03\x04") != 0)
        Fail("unexpected archive layout");
    replace(30, u16(26)); // the local header
    const std::size_t end = bytes.rfind("PK\x05\x06");
    if (end == std::string::npos || end + 22 > bytes.size())
        Fail("unexpected archive layout");
    const std::size_t central = u32(end + 16);
    if (central + 46 > bytes.size() || bytes.compare(central, 4, "PK\x01\x02") != 0)
        Fail("unexpected archive layout");
    replace(central + 46, u16(central + 28));
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// The floor: libzip's own reader, the least any run must do with a day.

std::uint64_t ReadWithLibzip(const TDay& day)
{
    int error = 0;
    zip_t* archive = zip_open(day.Archive.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        Fail("cannot open " + day.Archive.string());
    const std::string entry = day.Name + ".txt";
    zip_stat_t st;
    zip_stat_init(&st);
    zip_file_t* file = nullptr;
    if (zip_stat(archive, entry.c_str(), 0, &st) != 0 || !(file = zip_fopen(archive, entry.c_str(), 0))) {
        zip_discard(archive);
        Fail("cannot read " + entry + " in " + day.Archive.string());
    }
    auto data = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(st.size));
    std::uint64_t done = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file, data.get() + done, st.size - done);
        if (n <= 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    zip_fclose(file);
    zip_discard(archive);
    if (done != st.size)
        Fail("short read of " + entry);
    return done + static_cast<unsigned char>(data[done / 2]);
}

// The true floor: the archive read into memory, its day file inflated by libdeflate and its CRC
// checked, nothing written. Every run must do at least this for a cached day.
std::uint64_t InflateWithLibdeflate(const TDay& day, libdeflate_decompressor* inflater)
{
    const std::string archive = ReadBytes(day.Archive);
    const auto* b = reinterpret_cast<const unsigned char*>(archive.data());
    auto u16 = [b](std::size_t at) { return std::size_t(b[at]) | std::size_t(b[at + 1]) << 8; };
    auto u32 = [u16](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    // One entry: the end record's directory offset leads to its one central header.
    const std::size_t end = archive.size() - 22;
    if (archive.size() < 22 || u32(end) != 0x06054b50)
        Fail("unexpected archive layout of " + day.Archive.string());
    const std::size_t central = u32(end + 16);
    const std::uint32_t crc = u32(central + 16);
    const std::size_t packed = u32(central + 20), size = u32(central + 24), local = u32(central + 42);
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    auto text = std::make_unique_for_overwrite<unsigned char[]>(size);
    if (libdeflate_deflate_decompress(inflater, b + data, packed, text.get(), size, nullptr) != LIBDEFLATE_SUCCESS
        || libdeflate_crc32(0, text.get(), size) != crc)
        Fail("cannot inflate " + day.Archive.string());
    return size + text[size / 2];
}

double TimeInflateFloor(const std::vector<TDay>& days)
{
    const auto start = TClock::now();
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::uint64_t sum = 0;
    for (const TDay& day : days)
        sum += InflateWithLibdeflate(day, inflater);
    libdeflate_free_decompressor(inflater);
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (sum == 0)
        Fail("nothing read");
    return seconds;
}

// The plain script a user would write instead: every archive piped through unzip into one awk
// per day that appends the wanted lines at the timeframe's minutes to one file per pair.
double TimeUnzipAwk(const fs::path& cacheDir, const fs::path& outDir, int days, int chart)
{
    static constexpr const char* Minutes[] = { "1", "5", "15", "30", "60", "120", "240", "1440" };
    fs::remove_all(outDir);
    fs::create_directories(outDir);
    std::string codes;
    for (const std::string_view code : PairCodes)
        codes += std::string(codes.empty() ? "" : " ") + std::string(code);
    const fs::path script = outDir / "filter.sh";
    std::ofstream(script) << "set -e\n"
                             "for day in $(seq 0 "
                          << days - 1
                          << "); do\n"
                             "  z=\"$1/$(date -d \"2011-01-03 +$day day\" +%d%m%y).zip\"\n"
                             "  unzip -p \"$z\" | awk -F, -v dir=\"$2\" -v step="
                          << Minutes[chart] << " -v codes=\"" << codes
                          << "\" '\n"
                             "    BEGIN { n = split(codes, c, \" \"); for (i = 1; i <= n; i++) want[c[i]] = 1 }\n"
                             "    ($1 in want) { m = substr($3, 1, 2) * 60 + substr($3, 3, 2); if (m % step == 0) "
                             "print >> (dir \"/\" $1 \".csv\") }'\n"
                             "done\n";
    const auto start = TClock::now();
    const std::string command = "bash '" + script.string() + "' '" + cacheDir.string() + "' '" + outDir.string() + "'";
    if (std::system(command.c_str()) != 0)
        Fail("the unzip and awk script failed (is unzip installed?)");
    return std::chrono::duration<double>(TClock::now() - start).count();
}

double TimeFloor(const std::vector<TDay>& days)
{
    const auto start = TClock::now();
    std::uint64_t sum = 0;
    for (const TDay& day : days)
        sum += ReadWithLibzip(day);
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (sum == 0)
        Fail("nothing read");
    return seconds;
}

// ---------------------------------------------------------------------------------------------
// A run's folders: settings, output root with its cache, scratch folder.

class TWorkspace
{
public:
    TWorkspace()
        : FDir(std::make_unique<QTemporaryDir>())
    {
        if (!FDir->isValid())
            Fail("cannot make a temporary folder");
        Root = FDir->path().toStdString();
        Init(Root);
    }
    // An existing root, as the memory child gets it.
    explicit TWorkspace(const fs::path& root) { Init(root); }

    fs::path Root;
    fs::path SaveDir;
    fs::path CacheDir;
    fs::path ScratchDir;
    std::unique_ptr<TVltIniFile> Settings;

    fs::path ChartDir(int chart) const { return SaveDir / std::string(*ChartName(chart)); }

    // Files the archives of `days` into the cache, the first `data.size()` as links to the data
    // and the later ones as copies renamed to their dates.
    void FillCache(const std::vector<TDay>& data, int days) const
    {
        fs::create_directories(CacheDir);
        for (int i = 0; i < days; ++i) {
            const TDay& source = data[static_cast<std::size_t>(i) % data.size()];
            const double serial = FirstDay() + i;
            const std::string name = FormatDdMmYy(serial);
            const fs::path target = CacheDir / (name + ".zip");
            if (static_cast<std::size_t>(i) < data.size()) {
                std::error_code ec;
                fs::create_hard_link(source.Archive, target, ec);
                if (ec)
                    fs::copy_file(source.Archive, target, fs::copy_options::overwrite_existing);
            } else {
                WriteBytes(target, RenameEntry(ReadBytes(source.Archive), source.Name + ".txt", name + ".txt"));
            }
        }
    }

    void EmptyCache() const
    {
        for (const auto& entry : fs::directory_iterator(CacheDir))
            fs::remove(entry.path());
    }

    std::uint64_t CsvBytes(int chart) const
    {
        std::uint64_t total = 0;
        for (const std::string_view code : PairCodes) {
            std::error_code ec;
            const auto size = fs::file_size(ChartDir(chart) / (std::string(code) + ".csv"), ec);
            if (!ec)
                total += size;
        }
        return total;
    }

private:
    void Init(const fs::path& root)
    {
        SaveDir = root / "Data";
        CacheDir = SaveDir / "Zip";
        ScratchDir = root / "Temp";
        Settings = std::make_unique<TVltIniFile>(root / std::string(IniFileName));
        for (const std::string_view key : PairNames)
            if (!Settings->ReadBool(SettingsSection, key, false))
                Settings->WriteBool(SettingsSection, key, true);
    }

    std::unique_ptr<QTemporaryDir> FDir; // none for a root given from outside
};

std::uint64_t ExpectedCsvBytes(const std::vector<TDay>& data, int days, int chart)
{
    std::uint64_t total = 0;
    for (int i = 0; i < days; ++i) {
        const TDay& day = data[static_cast<std::size_t>(i) % data.size()];
        total += chart == 0 ? day.KeptMinute : day.KeptDay;
    }
    return total;
}

enum class TWatcher { None, Dialog };

struct TRunSetup
{
    const TWorkspace* Space = nullptr;
    int Days = 0;
    int Chart = 0;
    TWatcher Watcher = TWatcher::None;
    std::string BaseUrl;
    std::uint64_t Expected = 0; // the CSV bytes a correct run writes
};

// One Execute over the days, timed; the timeframe folder is emptied first and checked after.
double TimeRun(const TRunSetup& setup)
{
    const TWorkspace& space = *setup.Space;
    fs::remove_all(space.ChartDir(setup.Chart));
    std::unique_ptr<TVarnoltEngine> engine;
    if (setup.Watcher == TWatcher::Dialog) {
        auto form = std::make_unique<TVltProgForm>();
        TVltProgForm* dialog = form.get();
        engine = std::make_unique<TVarnoltEngine>(nullptr, std::move(form));
        dialog->Engine = engine.get();
    } else {
        engine = std::make_unique<TVarnoltEngine>();
    }
    engine->BaseUrl = setup.BaseUrl;
    engine->ScratchDir = space.ScratchDir;
    engine->SaveDir = space.SaveDir.string();
    engine->Settings = space.Settings.get();
    engine->ChartIndex = setup.Chart;
    engine->StartDate = FirstDay();
    engine->EndDate = FirstDay() + setup.Days;

    const auto start = TClock::now();
    engine->Execute();
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();

    const std::uint64_t written = space.CsvBytes(setup.Chart);
    if (written != setup.Expected)
        Fail("the run wrote " + std::to_string(written) + " CSV bytes, not " + std::to_string(setup.Expected));
    return seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times the two sides `reps` times, alternated, after one untimed round of each.
struct TPair
{
    double A = 0; // median seconds
    double B = 0;
    double Ratio = 0; // median of the rounds' A / B
};

TPair Alternate(
    int reps, const std::function<double()>& a, const std::function<double()>& b,
    const std::function<double(double, double)>& ratio = [](double x, double y) { return x / y; })
{
    a();
    b();
    std::vector<double> as, bs, ratios;
    for (int i = 0; i < reps; ++i) {
        // Which side goes first changes each round, so neither always runs on a warmer machine.
        double x, y;
        if (i % 2 == 0) {
            x = a();
            y = b();
        } else {
            y = b();
            x = a();
        }
        as.push_back(x);
        bs.push_back(y);
        ratios.push_back(ratio(x, y));
    }
    return { Median(as), Median(bs), Median(ratios) };
}

// ---------------------------------------------------------------------------------------------
// Peak memory, in a child of its own.

// The peak resident size of this process so far, in bytes, from the kernel's high-water mark.
double PeakResident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    Fail("no VmHWM in /proc/self/status");
}

// The child: one headless warm run over `days`, then its peak resident size on standard output.
int MemoryChild(const fs::path& root, int days)
{
    TWorkspace space(root);
    TVarnoltEngine engine;
    engine.BaseUrl = "http://127.0.0.1:" + std::to_string(VltTest::UnusedPort()) + "/";
    engine.ScratchDir = space.ScratchDir;
    engine.SaveDir = space.SaveDir.string();
    engine.Settings = space.Settings.get();
    engine.ChartIndex = 0;
    engine.StartDate = FirstDay();
    engine.EndDate = FirstDay() + days;
    engine.Execute();
    std::printf("%.0f\n", PeakResident());
    return 0;
}

// Runs a program to its end, its standard output into `output` and its standard error nowhere;
// returns its exit status, or -1 when it did not end by itself. `cpuSeconds`, when given, gets
// the user and system time the program used.
int RunProgram(const std::vector<std::string>& arguments, std::string& output, double* cpuSeconds = nullptr)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        Fail("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output.clear();
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    if (spawned != 0)
        Fail("cannot start " + arguments[0]);
    int status = 0;
    struct rusage usage
    {
    };
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    if (cpuSeconds != nullptr)
        *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WEXITSTATUS(status);
}

// Runs the child and returns its peak resident size in bytes. The child reads its own high-water
// mark: the kernel's count for a waited-for child starts from the parent's size at the fork.
double ChildPeakResident(const fs::path& root, int days)
{
    std::string output;
    const int status = RunProgram(
        { fs::read_symlink("/proc/self/exe").string(), "--memory-child", root.string(), std::to_string(days) }, output);
    if (status != 0 || output.empty())
        Fail("the memory run failed");
    return std::stod(output);
}

// Runs a program to its end with its output thrown away, timed from its start to its exit, its
// peak resident size read from /proc every 5 ms while it runs (the kernel's count for a child also
// holds what its parent had mapped when it was made). Fails when the program fails.
double TimeProgram(const std::vector<std::string>& arguments, double& peakBytes)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = TClock::now();
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        Fail("cannot start " + arguments[0]);
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    peakBytes = 0;
    int status = 0;
    for (;;) {
        {
            std::ifstream proc(statusFile);
            for (std::string line; std::getline(proc, line);)
                if (line.rfind("VmHWM:", 0) == 0)
                    peakBytes = std::max(peakBytes, std::stod(line.substr(6)) * 1024.0);
        }
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            Fail("lost " + arguments[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(arguments[0] + " failed");
    return seconds;
}

// ---------------------------------------------------------------------------------------------
// dizevidezo-cli --update over a long settled history.

std::string IsoDate(double serial)
{
    const TCalendarDate d = DecodeDate(serial);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
    return text;
}

// A history of `days` small day files (one line a pair, so that a long history is made quickly:
// an update must not read it anyway), then the real day `newDay` as the day after it.
void FillHistoryCache(const TWorkspace& space, int days, const TDay& newDay)
{
    fs::create_directories(space.CacheDir);
    for (int i = 0; i < days; ++i) {
        const double serial = FirstDay() + i;
        const std::string stamp = YyyyMmDd(serial);
        std::string text = "<TICKER>,<DTYYYYMMDD>,<TIME>,<OPEN>,<HIGH>,<LOW>,<CLOSE>\r\n";
        for (const std::string_view code : PairCodes)
            text += std::string(code) + "," + stamp + ",100000,1.2345,1.2350,1.2340,1.2348\r\n";
        const std::string name = FormatDdMmYy(serial);
        WriteArchive(space.CacheDir / (name + ".zip"), name + ".txt", text);
    }
    const std::string name = FormatDdMmYy(FirstDay() + days);
    WriteBytes(
        space.CacheDir / (name + ".zip"), RenameEntry(ReadBytes(newDay.Archive), newDay.Name + ".txt", name + ".txt"));
}

// A history of `days` settled days made by a whole run, kept aside so that each timed update
// starts from it again; with `page`, every run also makes the history page.
class THistory
{
public:
    THistory(int days, const TDay& newDay, const std::string& baseUrl, bool page = false)
        : Days(days)
        , FBaseUrl(baseUrl)
        , FPage(page)
    {
        FillHistoryCache(Space, days, newDay);
        std::string output;
        if (RunProgram(Arguments(days - 1, false), output) != 0)
            Fail("the whole run of the history failed");
        fs::copy(Space.ChartDir(4), Space.Root / "settled", fs::copy_options::recursive);
    }

    std::vector<std::string> Arguments(int lastDay, bool update) const
    {
        std::vector<std::string> arguments
            = { DZ_CLI_PATH, "--from", IsoDate(FirstDay()), "--to", IsoDate(FirstDay() + lastDay), "--pairs", "all",
                  "--timeframe", "1h", "--out", Space.SaveDir.string(), "--base-url", FBaseUrl };
        if (update)
            arguments.push_back("--update");
        if (FPage) {
            arguments.push_back("--report");
            arguments.push_back((Space.Root / "history.html").string());
        }
        return arguments;
    }

    // The settled history back in place, then an update that adds the new day, timed. The copy
    // is flushed first, as a user's folder is after the run that made it: else the update's sync
    // of the files it carries on from would write out the copy, a cost that grows with the days.
    double TimeUpdate(std::string& report) const
    {
        fs::remove_all(Space.ChartDir(4));
        fs::copy(Space.Root / "settled", Space.ChartDir(4), fs::copy_options::recursive);
        ::sync();
        const auto start = TClock::now();
        const int status = RunProgram(Arguments(Days, true), report);
        const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
        const std::string expected = "update: " + std::to_string(Days) + " days settled, 1 redone:";
        if (status != 0 || report.rfind(expected, 0) != 0)
            Fail("the update of " + std::to_string(Days) + " days failed: " + report);
        return seconds;
    }

    TWorkspace Space;
    int Days = 0;

private:
    std::string FBaseUrl;
    bool FPage = false;
};
// ---------------------------------------------------------------------------------------------
// dizevidezo-cli as a user runs it: the whole process, its journal and syncs included.

// What every timed whole run of the tool adds to its own options; the one place to put options
// that both sides of a comparison share: the styles are compared on one thread.
std::vector<std::string> CliRunOptions()
{
    return { "--jobs", "1" };
}

// The CSV bytes in a folder of the output.
std::uint64_t FolderCsvBytes(const fs::path& dir)
{
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".csv")
            total += entry.file_size();
    return total;
}

struct TCliSide
{
    std::vector<std::string> Options; // of the run's style, beside the shared ones
    std::string Folder; // below the output folder
    std::uint64_t Expected = 0; // its CSV bytes; 0: any, but some
    std::vector<double> Cpu; // CPU seconds of each timed run
};

// One whole run of the tool over `days` cached days of every pair, the disk flushed first, so
// that no side pays for the other's written pages; the wall time, the CPU time into the side.
double TimeCli(
    const TWorkspace& space, int days, const std::string& timeframe, const std::string& baseUrl, TCliSide& side)
{
    const fs::path folder = space.SaveDir / side.Folder;
    fs::remove_all(folder);
    std::vector<std::string> arguments
        = { DZ_CLI_PATH, "--from", IsoDate(FirstDay()), "--to", IsoDate(FirstDay() + days - 1), "--pairs", "all",
              "--timeframe", timeframe, "--out", space.SaveDir.string(), "--base-url", baseUrl };
    for (const std::string& option : CliRunOptions())
        arguments.push_back(option);
    for (const std::string& option : side.Options)
        arguments.push_back(option);
    ::sync();
    std::string report;
    double cpu = 0;
    const auto start = TClock::now();
    const int status = RunProgram(arguments, report, &cpu);
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    const std::uint64_t written = FolderCsvBytes(folder);
    if (status != 0 || written == 0 || (side.Expected != 0 && written != side.Expected))
        Fail("the tool's run into " + side.Folder + " failed or wrote " + std::to_string(written) + " CSV bytes");
    side.Cpu.push_back(cpu);
    return seconds;
}

// One run of the tool over the first `days` days into the workspace's output folder, all pairs, with
// `jobs` threads and any further options; the timeframe folder is emptied first (its old files
// would cost the run their deletion) and checked after. The disk is flushed before the run.
struct TCliRun
{
    const TWorkspace* Space = nullptr;
    int Days = 0;
    int Chart = 0;
    int Jobs = 2;
    std::string BaseUrl;
    std::uint64_t Expected = 0; // the CSV bytes a correct run writes
    std::vector<std::string> More; // further options (a format, a zone)
    std::string Folder; // the timeframe folder, when not the window's

    std::vector<std::string> Arguments() const
    {
        static constexpr const char* Timeframes[] = { "1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d" };
        std::vector<std::string> arguments = { DZ_CLI_PATH, "--from", IsoDate(FirstDay()), "--to",
            IsoDate(FirstDay() + Days - 1), "--pairs", "all", "--timeframe", Timeframes[Chart], "--out",
            Space->SaveDir.string(), "--base-url", BaseUrl, "--jobs", std::to_string(Jobs) };
        arguments.insert(arguments.end(), More.begin(), More.end());
        return arguments;
    }
    fs::path ChartDir() const { return Folder.empty() ? Space->ChartDir(Chart) : Space->SaveDir / Folder; }
};

double TimeCli(const TCliRun& run)
{
    fs::remove_all(run.ChartDir());
    ::sync();
    std::string report;
    const auto start = TClock::now();
    const int status = RunProgram(run.Arguments(), report);
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    if (status != 0)
        Fail("dizevidezo-cli failed: " + report);
    if (run.Expected != 0 && run.Space->CsvBytes(run.Chart) != run.Expected)
        Fail("dizevidezo-cli wrote " + std::to_string(run.Space->CsvBytes(run.Chart)) + " CSV bytes, not "
            + std::to_string(run.Expected));
    return seconds;
}

// The peak resident size of a run of the tool, in bytes. A child of this program starts it from a
// small process of its own: the kernel's count for a waited-for child starts from the size of the
// process it was forked from.
double CliPeakResident(const TCliRun& run)
{
    fs::remove_all(run.ChartDir());
    std::vector<std::string> arguments = { fs::read_symlink("/proc/self/exe").string(), "--cli-peak" };
    const std::vector<std::string> cli = run.Arguments();
    arguments.insert(arguments.end(), cli.begin(), cli.end());
    std::string output;
    if (RunProgram(arguments, output) != 0 || output.empty())
        Fail("the memory run of dizevidezo-cli failed");
    return std::stod(output);
}

// The child: runs the tool given after --cli-peak and prints its peak resident size.
int CliPeakChild(int argc, char** argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage
    {
    };
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    (void)argc;
    std::printf("%.0f\n", static_cast<double>(usage.ru_maxrss) * 1024.0);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The report.

std::string MachineLine()
{
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            model = line.substr(colon + 2);
            break;
        }
    }
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "Machine: %ld cores, %s; load average %.2f at start",
        ::sysconf(_SC_NPROCESSORS_ONLN), model.c_str(), load);
    return buffer;
}

std::string Format(const char* format, auto... values)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

struct TRow
{
    std::string Figure;
    std::string What;
    std::string Measured;
    std::string Target;
};

struct TVerdict
{
    std::string Target;
    bool Met;
};

void PrintTable(const std::vector<TRow>& rows)
{
    std::size_t widths[4] = { 1, 4, 8, 6 };
    for (const TRow& row : rows) {
        widths[0] = std::max(widths[0], row.Figure.size());
        widths[1] = std::max(widths[1], row.What.size());
        widths[2] = std::max(widths[2], row.Measured.size());
        widths[3] = std::max(widths[3], row.Target.size());
    }
    auto print = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        std::printf("%-*s  %-*s  %-*s  %s\n", static_cast<int>(widths[0]), a.c_str(), static_cast<int>(widths[1]),
            b.c_str(), static_cast<int>(widths[2]), c.c_str(), d.c_str());
    };
    print("#", "what", "measured", "target");
    print(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
        std::string(widths[3], '-'));
    for (const TRow& row : rows)
        print(row.Figure, row.What, row.Measured, row.Target);
}

struct TOptions
{
    int Days = 250;
    int Reps = 5;
    std::set<int> Only; // empty: every figure
    fs::path DataDir = DZ_BENCH_DATA_DIR;

    bool Runs(int figure) const { return Only.empty() || Only.count(figure) != 0; }
};

void Usage()
{
    std::printf("usage: dz_bench [--days N] [--reps N] [--only 1,2,...] [--data DIR]\n"
                "  --days N   days of archives (default 250), made once into the data folder\n"
                "  --reps N   timed rounds per figure; the median is quoted (default 5)\n"
                "  --only L   run only the listed figures (1 warm 1 min, 2 warm 1 day, 3 dialog, 4 cold, 5 memory,\n"
                "             6 against an unzip | awk script, 7 update, 8 the tool's formats and bars,\n"
                "             9 every instrument)\n"
                "  --data DIR where the archives are kept (default %s)\n"
                "Exits 1 when a target is missed, 2 when the benchmark itself fails.\n",
        DZ_BENCH_DATA_DIR);
}

TOptions ParseOptions(int argc, char** argv)
{
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--days")
            options.Days = std::stoi(value());
        else if (arg == "--reps")
            options.Reps = std::stoi(value());
        else if (arg == "--data")
            options.DataDir = value();
        else if (arg == "--only") {
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');)
                options.Only.insert(std::stoi(item));
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            std::exit(0);
        } else {
            Usage();
            std::exit(2);
        }
    }
    if (options.Days < 1 || options.Reps < 1)
        Fail("--days and --reps must be at least 1");
    return options;
}

int RunBenchmark(const TOptions& options)
{
    std::printf("%s\n", MachineLine().c_str());
    std::fflush(stdout);
    const std::vector<TDay> data = EnsureData(options.DataDir, options.Days);
    const int days = options.Days;
    std::uint64_t textBytes = 0, archiveBytes = 0;
    for (const TDay& day : data) {
        textBytes += day.TextBytes;
        archiveBytes += day.ArchiveBytes;
    }
    std::printf("Data: %d days of %zu instruments, %.2f MB of text and %.0f KB of archive a day on average; "
                "median of %d rounds, the two sides alternated\n\n",
        days, Instruments.size(), static_cast<double>(textBytes) / days / 1e6,
        static_cast<double>(archiveBytes) / days / 1e3, options.Reps);
    std::fflush(stdout);

    std::vector<TRow> rows;
    std::vector<TVerdict> verdicts;
    auto ratioText = [](double ratio, double a, double b) { return Format("%.2f x  (%.2f s / %.2f s)", ratio, a, b); };
    auto speedText = [&](double seconds) {
        return Format("%.0f days/s, %.0f MB/s of text", days / seconds, static_cast<double>(textBytes) / seconds / 1e6);
    };
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(VltTest::UnusedPort()) + "/";

    TWorkspace warm;
    if (options.Runs(1) || options.Runs(2) || options.Runs(3) || options.Runs(6) || options.Runs(8))
        warm.FillCache(data, days);
    auto headless = [&](int chart) {
        return TimeRun({ &warm, days, chart, TWatcher::None, nowhere, ExpectedCsvBytes(data, days, chart) });
    };
    auto floor = [&] { return TimeFloor(data); };
    auto inflateFloor = [&] { return TimeInflateFloor(data); };

    if (options.Runs(1)) {
        const TPair r = Alternate(
            options.Reps, [&] { return headless(0); }, floor);
        rows.push_back(
            { "1", "warm run, 18 pairs, 1 minute / libzip floor", ratioText(r.Ratio, r.A, r.B), "<= 1.20 x" });
        rows.push_back({ "", "  speed of the run", speedText(r.A), "" });
        verdicts.push_back({ "1  warm 1-minute run <= 1.2 x floor", r.Ratio <= 1.2 });
    }
    if (options.Runs(2)) {
        const TPair r = Alternate(
            options.Reps, [&] { return headless(7); }, floor);
        rows.push_back({ "2", "warm run, 18 pairs, 1 day / libzip floor", ratioText(r.Ratio, r.A, r.B), "<= 1.00 x" });
        rows.push_back({ "", "  speed of the run", speedText(r.A), "" });
        verdicts.push_back({ "2  warm 1-day run <= 1.0 x floor", r.Ratio <= 1.0 });
    }
    if (options.Runs(1)) {
        const TPair r = Alternate(
            options.Reps, [&] { return headless(0); }, inflateFloor);
        rows.push_back(
            { "1b", "warm run, 18 pairs, 1 minute / inflate floor", ratioText(r.Ratio, r.A, r.B), "<= 1.50 x" });
        verdicts.push_back({ "1b warm 1-minute run <= 1.5 x inflate floor", r.Ratio <= 1.5 });
    }
    if (options.Runs(2)) {
        const TPair r = Alternate(
            options.Reps, [&] { return headless(7); }, inflateFloor);
        rows.push_back(
            { "2b", "warm run, 18 pairs, 1 day / inflate floor", ratioText(r.Ratio, r.A, r.B), "<= 1.30 x" });
        verdicts.push_back({ "2b warm 1-day run <= 1.3 x inflate floor", r.Ratio <= 1.3 });
    }
    // The tool as a user runs it, on the warm cache; every side flushes the disk first.
    auto cli = [&](int chart, int jobs) {
        return TimeCli({ &warm, days, chart, jobs, nowhere, ExpectedCsvBytes(data, days, chart), {}, {} });
    };
    auto syncedInflateFloor = [&] {
        ::sync();
        return TimeInflateFloor(data);
    };
    if (options.Runs(1)) {
        const TPair r = Alternate(
            options.Reps, [&] { return cli(0, 2); }, syncedInflateFloor);
        rows.push_back({ "1c", "dizevidezo-cli, warm, 1 minute, two cores / inflate floor",
            ratioText(r.Ratio, r.A, r.B), "<= 1.00 x" });
        verdicts.push_back({ "1c warm 1-minute CLI run on two cores <= 1.0 x inflate floor", r.Ratio <= 1.0 });
    }
    if (options.Runs(2)) {
        const TPair r = Alternate(
            options.Reps, [&] { return cli(7, 2); }, syncedInflateFloor);
        rows.push_back({ "2c", "dizevidezo-cli, warm, 1 day, two cores / inflate floor", ratioText(r.Ratio, r.A, r.B),
            "<= 0.80 x" });
        verdicts.push_back({ "2c warm 1-day CLI run on two cores <= 0.8 x inflate floor", r.Ratio <= 0.8 });
    }
    if (options.Runs(6)) {
        // The script is slow: three timed rounds of it, each beside a round of the tool, which goes
        // first every other time; the tool has the rest of its rounds after them. The disk is
        // flushed before each side, so neither pays for the other's written pages.
        const std::uint64_t expected = ExpectedCsvBytes(data, days, 0);
        auto script = [&] {
            ::sync();
            const double seconds = TimeUnzipAwk(warm.CacheDir, warm.Root / "script", days, 0);
            std::uint64_t scriptBytes = 0;
            for (const auto& entry : fs::directory_iterator(warm.Root / "script"))
                if (entry.path().extension() == ".csv")
                    scriptBytes += entry.file_size();
            if (scriptBytes != expected)
                Fail("the script wrote " + std::to_string(scriptBytes) + " CSV bytes, not " + std::to_string(expected));
            fs::remove_all(warm.Root / "script");
            return seconds;
        };
        constexpr int ScriptRounds = 3;
        std::vector<double> scripts, runs;
        for (int i = 0; i < std::max(options.Reps, ScriptRounds); ++i) {
            if (i >= ScriptRounds) {
                runs.push_back(cli(0, 2));
            } else if (i % 2 == 0) {
                scripts.push_back(script());
                runs.push_back(cli(0, 2));
            } else {
                runs.push_back(cli(0, 2));
                scripts.push_back(script());
            }
        }
        const double scriptTime = Median(scripts), run = Median(runs);
        rows.push_back({ "6", "unzip -p | awk script / dizevidezo-cli, warm, 1 minute",
            Format("%.1f x  (%.2f s / %.2f s)", scriptTime / run, scriptTime, run), ">= 15 x" });
        rows.push_back({ "", "  the script's three rounds",
            Format("%.2f s, %.2f s, %.2f s", scripts[0], scripts[1], scripts[2]), "" });
        verdicts.push_back({ "6  warm 1-minute run >= 15 x faster than unzip | awk", scriptTime / run >= 15 });
    }
    if (options.Runs(3)) {
        auto dialog = [&] {
            return TimeRun({ &warm, days, 0, TWatcher::Dialog, nowhere, ExpectedCsvBytes(data, days, 0) });
        };
        const TPair r = Alternate(options.Reps, dialog, [&] { return headless(0); });
        rows.push_back(
            { "3", "progress dialog (offscreen) / headless, 1 minute", ratioText(r.Ratio, r.A, r.B), "<= 1.25 x" });
        verdicts.push_back({ "3  run with the progress dialog <= 1.25 x headless", r.Ratio <= 1.25 });
    }
    if (options.Runs(4)) {
        TWorkspace cold;
        fs::create_directories(cold.CacheDir);
        VltTest::TTestHttpServer server;
        server.SetDelayMs(ServiceDelayMs);
        for (int i = 0; i < days; ++i)
            server.SetAnswer(VltTest::ArchivePath(FirstDay() + i),
                { 200, ReadBytes(data[static_cast<std::size_t>(i)].Archive), {} });
        const std::uint64_t expected = ExpectedCsvBytes(data, days, 0);
        int maxConnections = 0, maxRequests = 0, minRequests = days * 2, warmRequests = 0;
        auto coldRun = [&] {
            cold.EmptyCache();
            const int connections = server.Connections(), requests = server.Requests();
            const double seconds = TimeRun({ &cold, days, 0, TWatcher::None, server.BaseUrl(), expected });
            maxConnections = std::max(maxConnections, server.Connections() - connections);
            maxRequests = std::max(maxRequests, server.Requests() - requests);
            minRequests = std::min(minRequests, server.Requests() - requests);
            return seconds;
        };
        auto warmRun = [&] {
            const int requests = server.Requests();
            const double seconds = TimeRun({ &cold, days, 0, TWatcher::None, server.BaseUrl(), expected });
            warmRequests += server.Requests() - requests;
            return seconds;
        };
        const double waited = days * ServiceDelayMs / 1000.0;
        // The warm side runs on the archives the cold side just fetched.
        const TPair r = Alternate(options.Reps, coldRun, warmRun,
            [waited](double coldSeconds, double warmSeconds) { return coldSeconds / (waited + warmSeconds); });
        if (warmRequests != 0)
            Fail("a warm run asked the service");
        rows.push_back({ "4", Format("cold run, %d ms a day: connections per run", ServiceDelayMs),
            Format("%d", maxConnections), "1" });
        rows.push_back({ "", "  requests per run",
            minRequests == maxRequests ? Format("%d", maxRequests) : Format("%d .. %d", minRequests, maxRequests),
            Format("%d (one a day)", days) });
        rows.push_back({ "", "  time / (days x delay + warm run)",
            Format("%.2f x  (%.2f s / (%.2f s + %.2f s))", r.Ratio, r.A, waited, r.B), "<= 1.15 x" });
        verdicts.push_back({ "4a cold run opens 1 connection", maxConnections == 1 });
        verdicts.push_back({ "4b cold run makes one request a day", maxRequests == days && minRequests == days });
        verdicts.push_back({ "4c cold run <= 1.15 x (days x delay + warm run)", r.Ratio <= 1.15 });

        // The tool, two cores: the next request goes out while the day before is written.
        const TCliRun toolRun { &cold, days, 0, 2, server.BaseUrl(), expected, {}, {} };
        auto coldTool = [&] {
            cold.EmptyCache();
            return TimeCli(toolRun);
        };
        const TPair tool = Alternate(
            options.Reps, coldTool, [&] { return TimeCli(toolRun); },
            [waited](double coldSeconds, double warmSeconds) { return coldSeconds / std::max(waited, warmSeconds); });
        rows.push_back({ "4d", "  dizevidezo-cli cold, two cores: time / max(days x delay, warm run)",
            Format("%.2f x  (%.2f s / max(%.2f s, %.2f s))", tool.Ratio, tool.A, waited, tool.B), "<= 1.15 x" });
        verdicts.push_back({ "4d cold CLI run <= 1.15 x max(days x delay, warm run)", tool.Ratio <= 1.15 });

        // What the downloads alone cost on this machine: curl fetching the same days over one
        // connection, writing nothing. The service's delay is not all of a day's time: the answer
        // crosses too, and the program starts and ends.
        const fs::path curlConfig = cold.Root / "curl.conf";
        {
            std::ostringstream config;
            for (int i = 0; i < days; ++i)
                config << "url = \"" << server.BaseUrl() << VltTest::ArchivePath(FirstDay() + i).substr(1)
                       << "\"\noutput = \"/dev/null\"\n";
            WriteBytes(curlConfig, config.str());
        }
        auto curlRun = [&] {
            const int connections = server.Connections(), requests = server.Requests();
            std::string output;
            const auto start = TClock::now();
            const int status = RunProgram({ "curl", "--silent", "--fail", "--config", curlConfig.string() }, output);
            const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
            if (status != 0 || server.Requests() - requests != days || server.Connections() - connections != 1)
                Fail("curl did not fetch the " + std::to_string(days) + " days over one connection");
            return seconds;
        };
        const TPair downloads = Alternate(options.Reps, coldTool, curlRun);
        rows.push_back({ "", "  curl, the same downloads alone: time / days x delay",
            Format("%.2f x  (%.2f s / %.2f s)", downloads.B / waited, downloads.B, waited), "(no target)" });
        rows.push_back({ "", "  dizevidezo-cli cold / curl's downloads alone",
            Format("%.2f x  (%.2f s / %.2f s)", downloads.Ratio, downloads.A, downloads.B), "" });
    }
    if (options.Runs(5)) {
        TWorkspace space;
        space.FillCache(data, MemoryLongDays);
        const double shortPeak = ChildPeakResident(space.Root, MemoryShortDays);
        if (space.CsvBytes(0) != ExpectedCsvBytes(data, MemoryShortDays, 0))
            Fail("the 250-day memory run wrote the wrong CSV bytes");
        fs::remove_all(space.ChartDir(0));
        const double longPeak = ChildPeakResident(space.Root, MemoryLongDays);
        if (space.CsvBytes(0) != ExpectedCsvBytes(data, MemoryLongDays, 0))
            Fail("the 1000-day memory run wrote the wrong CSV bytes");
        // The rows and verdicts of one pair of peaks: `what` names the run, `tags` the verdicts.
        auto peaks = [&](const std::string& figure, const std::string& what, const char* tags, double shortBytes,
                         double longBytes) {
            const double growth = longBytes / shortBytes - 1.0;
            rows.push_back({ figure, Format("%s%d days", what.c_str(), MemoryShortDays),
                Format("%.1f MiB", shortBytes / MiB), "<= 64 MiB" });
            rows.push_back({ "", Format("  %s%d days", what.c_str(), MemoryLongDays),
                Format("%.1f MiB (%+.1f %%)", longBytes / MiB, growth * 100), "<= 64 MiB, within 10 %" });
            verdicts.push_back(
                { Format("5%c %s%d days <= 64 MiB", tags[0], what.c_str(), MemoryShortDays), shortBytes <= 64 * MiB });
            verdicts.push_back(
                { Format("5%c %s%d days <= 64 MiB", tags[1], what.c_str(), MemoryLongDays), longBytes <= 64 * MiB });
            verdicts.push_back({ Format("5%c %s%d days within 10 %% of %d days", tags[2], what.c_str(), MemoryLongDays,
                                     MemoryShortDays),
                std::abs(growth) <= 0.10 });
        };
        peaks("5", "peak resident, warm run of ", "abc", shortPeak, longPeak);

        const double toolShort = CliPeakResident({ &space, MemoryShortDays, 0, 2, nowhere, 0, {}, {} });
        const double toolLong = CliPeakResident({ &space, MemoryLongDays, 0, 2, nowhere, 0, {}, {} });
        if (space.CsvBytes(0) != ExpectedCsvBytes(data, MemoryLongDays, 0))
            Fail("the 1000-day memory run of dizevidezo-cli wrote the wrong CSV bytes");
        peaks("5d", "dizevidezo-cli, two cores, ", "def", toolShort, toolLong);
    }

    if (options.Runs(8)) {
        // The tool's whole process against itself: a style's bars, or OHLC bars, against the
        // default thinned lines of the same days.
        auto compare = [&](const std::string& timeframe, TCliSide& styled, TCliSide& plain) {
            const TPair r = Alternate(
                options.Reps, [&] { return TimeCli(warm, days, timeframe, nowhere, styled); },
                [&] { return TimeCli(warm, days, timeframe, nowhere, plain); });
            // The untimed first round of each side is not quoted.
            styled.Cpu.erase(styled.Cpu.begin());
            plain.Cpu.erase(plain.Cpu.begin());
            rows.push_back({ "", "  CPU time of the two runs",
                Format("%.2f s / %.2f s", Median(styled.Cpu), Median(plain.Cpu)), "" });
            return r;
        };
        TCliSide csv { { "--format", "csv", "--time-zone", "America/New_York" }, "1分足.csv.America-New_York", 0, {} };
        TCliSide thin { {}, "1分足", ExpectedCsvBytes(data, days, 0), {} };
        const std::size_t at = rows.size();
        const TPair r = compare("1m", csv, thin);
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at),
            { "8", "CLI --format csv --time-zone America/New_York / default, 1 minute", ratioText(r.Ratio, r.A, r.B),
                "<= 1.30 x" });
        verdicts.push_back({ "8  CLI csv in New York time <= 1.3 x the default format, 1 minute", r.Ratio <= 1.3 });

        TCliSide ohlc { { "--bars", "ohlc" }, "日足.ohlc.UTC", 0, {} };
        TCliSide thinDay { {}, "日足", ExpectedCsvBytes(data, days, 7), {} };
        const std::size_t atDay = rows.size();
        const TPair d = compare("1d", ohlc, thinDay);
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(atDay),
            { "8b", "CLI --bars ohlc / thin, 1 day", ratioText(d.Ratio, d.A, d.B), "<= 1.30 x" });
        verdicts.push_back({ "8b CLI OHLC bars <= 1.3 x thin lines, 1 day", d.Ratio <= 1.3 });
    }

    if (options.Runs(7)) {
        constexpr int ShortHistory = 1000, LongHistory = 4000;
        VltTest::TTestHttpServer server; // answers 404 to all; no request is expected
        const THistory shortHistory(ShortHistory, data[0], server.BaseUrl());
        const THistory longHistory(LongHistory, data[0], server.BaseUrl());
        // The new day alone, by a whole run from the same cache.
        TWorkspace alone;
        fs::create_directories(alone.CacheDir);
        const std::string name = FormatDdMmYy(FirstDay() + ShortHistory);
        fs::copy_file(shortHistory.Space.CacheDir / (name + ".zip"), alone.CacheDir / (name + ".zip"));
        auto oneDay = [&] {
            fs::remove_all(alone.ChartDir(4));
            std::vector<std::string> arguments = shortHistory.Arguments(ShortHistory, false);
            arguments[2] = IsoDate(FirstDay() + ShortHistory);
            arguments[10] = alone.SaveDir.string();
            std::string report;
            const auto start = TClock::now();
            if (RunProgram(arguments, report) != 0)
                Fail("the run of the new day alone failed");
            return std::chrono::duration<double>(TClock::now() - start).count();
        };
        std::string report;
        const int requests = server.Requests();
        // An update takes a tenth of a second, of which a late wake-up or a slow fresh page is a
        // large part, on either side: three times the rounds, which cost little here.
        const int reps = 3 * options.Reps;
        const TPair r = Alternate(
            reps, [&] { return shortHistory.TimeUpdate(report); }, oneDay);
        const TPair lengths = Alternate(
            reps, [&] { return longHistory.TimeUpdate(report); }, [&] { return shortHistory.TimeUpdate(report); });
        // The same with the history page, whose calendar covers every settled day.
        const THistory shortPaged(ShortHistory, data[0], server.BaseUrl(), true);
        const THistory longPaged(LongHistory, data[0], server.BaseUrl(), true);
        const TPair paged = Alternate(
            reps, [&] { return longPaged.TimeUpdate(report); }, [&] { return shortPaged.TimeUpdate(report); });
        if (!fs::exists(longPaged.Space.Root / "history.html"))
            Fail("the update made no history page");
        if (server.Requests() != requests)
            Fail("an update asked the service");
        if (alone.CsvBytes(4) == 0)
            Fail("the new day alone wrote nothing");

        // Nothing new: no request, and with the cache gone no archive to open.
        const fs::path cacheAside = longHistory.Space.SaveDir / "Zip-aside";
        fs::rename(longHistory.Space.CacheDir, cacheAside);
        const std::uint64_t before = longHistory.Space.CsvBytes(4);
        const int status = RunProgram(longHistory.Arguments(LongHistory, true), report);
        const bool quiet = status == 0 && server.Requests() == requests && longHistory.Space.CsvBytes(4) == before
            && report.rfind("update: " + std::to_string(LongHistory + 1) + " days settled, none redone\n", 0) == 0;
        fs::rename(cacheAside, longHistory.Space.CacheDir);

        rows.push_back(
            { "7", Format("update, 1 new day over %d settled / the day alone, %d rounds", ShortHistory, reps),
                ratioText(r.Ratio, r.A, r.B), "<= 3.00 x" });
        rows.push_back({ "", Format("  update over %d / over %d settled days", LongHistory, ShortHistory),
            ratioText(lengths.Ratio, lengths.A, lengths.B), "within 20 %" });
        rows.push_back({ "", "  the same with the history page (--report FILE.html)",
            ratioText(paged.Ratio, paged.A, paged.B), "within 20 %" });
        rows.push_back({ "", "  update with nothing new: requests, archives",
            quiet ? std::string("0, none (no cache)") : std::string("some"), "0, none" });
        verdicts.push_back({ "7a update of one day <= 3 x the day alone", r.Ratio <= 3.0 });
        verdicts.push_back({ "7b 4000 settled days within 20 % of 1000", std::abs(lengths.Ratio - 1.0) <= 0.20 });
        verdicts.push_back({ "7c nothing new: no request, no archive opened", quiet });
        verdicts.push_back(
            { "7d with the history page, 4000 settled days within 20 % of 1000", std::abs(paged.Ratio - 1.0) <= 0.20 });
    }

    if (options.Runs(9)) {
        // The tool's warm 1-minute run of every instrument against its run of the 18: each a whole
        // process from start to exit, its journal and syncs included, the disk flushed before it.
        TWorkspace every;
        every.FillCache(data, days);
        std::uint64_t everyExpected = 0;
        for (int i = 0; i < days; ++i)
            everyExpected += data[static_cast<std::size_t>(i) % data.size()].TextBytes - HeaderLine.size();
        const std::uint64_t pairsExpected = ExpectedCsvBytes(data, days, 0);
        double everyPeak = 0, pairsPeak = 0;
        auto cliRun = [&](const char* pairs, std::uint64_t expected, double& peak) {
            fs::remove_all(every.ChartDir(0));
            ::sync();
            double runPeak = 0;
            const double seconds = TimeProgram(
                { DZ_CLI_PATH, "--from", IsoDate(FirstDay()), "--to", IsoDate(FirstDay() + days - 1), "--pairs", pairs,
                    "--timeframe", "1m", "--out", every.SaveDir.string(), "--base-url", nowhere },
                runPeak);
            peak = std::max(peak, runPeak);
            std::uint64_t written = 0;
            for (const auto& entry : fs::directory_iterator(every.ChartDir(0)))
                if (entry.path().extension() == ".csv")
                    written += entry.file_size();
            if (written != expected)
                Fail(std::string("--pairs ") + pairs + " wrote " + std::to_string(written) + " CSV bytes, not "
                    + std::to_string(expected));
            return seconds;
        };
        const TPair r = Alternate(
            options.Reps, [&] { return cliRun("every", everyExpected, everyPeak); },
            [&] { return cliRun("all", pairsExpected, pairsPeak); },
            [&](double everySeconds, double pairsSeconds) {
                return (static_cast<double>(everyExpected) / everySeconds)
                    / (static_cast<double>(pairsExpected) / pairsSeconds);
            });
        const double everyRate = static_cast<double>(everyExpected) / r.A / 1e6;
        const double pairsRate = static_cast<double>(pairsExpected) / r.B / 1e6;
        rows.push_back({ "9", Format("tool, 1 minute: --pairs every (%zu) / all (18), CSV MB/s", Instruments.size()),
            Format("%.2f x  (%.0f MB/s / %.0f MB/s)", r.Ratio, everyRate, pairsRate), ">= 0.80 x" });
        rows.push_back({ "", "  time of the two runs",
            Format("%.2f s / %.2f s  (%.0f MB / %.0f MB of CSV)", r.A, r.B, static_cast<double>(everyExpected) / 1e6,
                static_cast<double>(pairsExpected) / 1e6),
            "" });
        rows.push_back({ "", "  peak resident, --pairs every / all",
            Format("%.1f MiB / %.1f MiB", everyPeak / MiB, pairsPeak / MiB), "<= 64 MiB" });
        verdicts.push_back({ "9a every instrument's output rate within 20 % of the 18's", r.Ratio >= 0.8 });
        verdicts.push_back({ "9b peak resident of --pairs every <= 64 MiB", everyPeak <= 64 * MiB });
    }

    PrintTable(rows);
    std::printf("\n");
    bool allMet = true;
    for (const TVerdict& verdict : verdicts) {
        std::printf("%s  %s\n", verdict.Met ? "PASS" : "MISS", verdict.Target.c_str());
        allMet = allMet && verdict.Met;
    }
    return allMet ? 0 : 1;
}

// The offscreen platform cannot raise a window and says so at every Show(); nothing else is hidden.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("does not support raise()")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc > 2 && std::string_view(argv[1]) == "--cli-peak")
            return CliPeakChild(argc - 2, argv + 2);
        if (argc == 4 && std::string_view(argv[1]) == "--memory-child") {
            QCoreApplication app(argc, argv);
            return MemoryChild(argv[2], std::stoi(argv[3]));
        }
        const TOptions options = ParseOptions(argc, argv);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(FilterMessages);
        QApplication app(argc, argv);
        return RunBenchmark(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dz_bench: %s\n", e.what());
        return 2;
    }
}
