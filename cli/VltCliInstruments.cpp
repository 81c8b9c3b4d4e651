// SPDX-License-Identifier: MIT
#include "VltCliInstruments.h"

#include "VltArchive.h"
#include "VltCliSignals.h"
#include "VltDate.h"
#include "VltDaySource.h"
#include "VltEngine.h"
#include "VltFile.h"
#include "VltHttp.h"
#include "VltInstruments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace Vlt {

// Builds a table of instruments by feeding day files one at a time to a TInstrumentScan and
// printing what it gathered. ListCachedInstruments picks the days: given a range and leave to
// fetch, it has TDaySource fetch and inflate each one, otherwise it reads the archives already in
// the cache. AddDay appends a row to FEntries when a code first appears, finds it again through
// FByCode, and uses FLastCounted to count a code once per day. A day that fails is reported and
// skipped, so the table still covers the others.
void TInstrumentScan::AddDay(int day, std::string_view text)
{
    std::string_view blockField;
    bool haveBlock = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const char* newline = static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
        const std::size_t end = newline == nullptr ? text.size() : static_cast<std::size_t>(newline - text.data());
        const std::string_view line(text.data() + pos, end - pos);
        // Without a final newline, end is text.size(), so this steps past the text and ends the
        // loop.
        pos = end + 1;
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos)
            continue;
        const std::string_view field = line.substr(0, comma);
        // Lines of an instrument come in a block: each block's code is counted once.
        if (haveBlock && field == blockField)
            continue;
        // Set before the code check, so a block whose field is no instrument code is also checked
        // just once.
        haveBlock = true;
        blockField = field;
        if (!IsInstrumentCode(field))
            continue;
        const std::string code(field);
        // The map holds an index, not a pointer, because push_back may move the entries.
        auto [it, added] = FByCode.try_emplace(code, FEntries.size());
        if (added)
            FEntries.push_back({ code, day, day, 0 });
        TEntry& entry = FEntries[it->second];
        auto [counted, first] = FLastCounted.try_emplace(code, day);
        // Catches a code whose lines come in several blocks: with A, B, A the second A block stops
        // here. Only the latest day is remembered, so adding days 5, 6, 5 would count three.
        if (!first && counted->second == day)
            continue;
        counted->second = day;
        entry.FirstDay = std::min(entry.FirstDay, day);
        entry.LastDay = std::max(entry.LastDay, day);
        ++entry.Days;
    }
}

std::string TInstrumentScan::Table() const
{
    std::string table = "code\tfirst\tlast\tdays\n";
    for (const TEntry& entry : FEntries)
        table += entry.Code + '\t' + FormatIsoDate(entry.FirstDay) + '\t' + FormatIsoDate(entry.LastDay) + '\t'
            + std::to_string(entry.Days) + '\n';
    return table;
}

namespace {

// The day serial of a cache file's name "ddmmyy.zip", or 0 for any other name. The service's
// archives start in 2001, so "yy" is 20yy.
int CachedDay(const std::string& name)
{
    // The length is tested first, since substr(6) throws on a name shorter than six characters.
    if (name.size() != 10 || name.substr(6) != ".zip")
        return 0;
    for (std::size_t i = 0; i < 6; ++i)
        if (name[i] < '0' || name[i] > '9')
            return 0;
    // For example, "050324.zip" gives day 5, month 3, year 2024.
    const int day = (name[0] - '0') * 10 + (name[1] - '0');
    const int month = (name[2] - '0') * 10 + (name[3] - '0');
    const int year = 2000 + (name[4] - '0') * 10 + (name[5] - '0');
    if (!IsValidDate(year, month, day))
        return 0;
    return static_cast<int>(EncodeDate(year, month, day));
}

} // namespace

int ListCachedInstruments(const TCliOptions& options, const std::filesystem::path& scratchDir)
{
    const std::filesystem::path cacheDir = std::filesystem::path(*options.OutDir) / "Zip";
    TInstrumentScan scan;
    int status = 0;
    auto fault = [&status](int day, const std::string& what) {
        std::fprintf(stderr, "dizevidezo-cli: %s: %s\n", FormatIsoDate(day).c_str(), what.c_str());
        status = 1;
    };

    // The cache's own days, or those of the range it holds.
    std::set<int> cached;
    // With an error code the iterator doesn't throw: a missing folder just leaves the set empty.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // is_regular_file follows links, so links are ruled out separately.
        if (it->is_regular_file(typeError) && !it->is_symlink(typeError))
            if (const int day = CachedDay(it->path().filename().string()); day != 0)
                cached.insert(day);
    }
    const bool range = options.FromDay != 0;
    if (range && !options.NoFetch) {
        // The days the cache lacks are fetched into it, as a run would.
        if (!ForceDirectories(cacheDir)) {
            std::fprintf(stderr, "dizevidezo-cli: cannot create the cache folder %s\n", cacheDir.c_str());
            return 1;
        }
        THttpClient http;
        http.StopRequested = [] { return TStopSignals::Heard(); };
        http.StopBeforeRequest = [] { return TStopSignals::HeardOrPending(); };
        TDaySource source(http, options.BaseUrl, cacheDir, scratchDir, options.Retries, std::chrono::milliseconds(1000),
            [] { return TStopSignals::Heard(); });
        source.RemoveDeadParts();
        // A stop signal ends the loop early, and the days scanned so far are still printed.
        for (int day = options.FromDay; day <= options.ToDay && !TStopSignals::Heard(); ++day) {
            try {
                if (!source.FetchArchive(day + PickerTimeOfDay))
                    break;
                source.Inflate(day + PickerTimeOfDay);
                scan.AddDay(day, source.Text());
            } catch (const EDayFailed& e) {
                // A day without an archive is no fault: it prints nothing and leaves the exit
                // status alone.
                if (e.Outcome != TDayOutcome::NoArchive)
                    fault(day, e.what());
            } catch (const std::exception& e) {
                fault(day, e.what());
            }
        }
    } else {
        std::string bytes, text;
        for (const int day : cached) {
            // Both ends of the range count. Days in it that the cache lacks are passed over
            // without a message.
            if (range && (day < options.FromDay || day > options.ToDay))
                continue;
            if (!ReadArchiveFile(cacheDir / (FormatDdMmYy(day) + ".zip"), bytes)) {
                fault(day, "the cached archive cannot be read");
                continue;
            }
            TZipImage image(bytes);
            if (!image.ReadFile(FormatDdMmYy(day) + ".txt", text)) {
                fault(day, "the cached archive holds no sound day file");
                continue;
            }
            scan.AddDay(day, text);
        }
    }
    const std::string table = scan.Table();
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);
    // A stop outranks any fault; 130 is the shell's convention for an interrupt, 128 plus signal
    // 2.
    return TStopSignals::Heard() ? 130 : status;
}

} // namespace Vlt
