// SPDX-License-Identifier: MIT
#include "VltCliOptions.h"

#include "VltDate.h"
#include "VltFile.h"
#include "VltIniFile.h"
#include "VltInstruments.h"
#include "VltPaths.h"
#include "VltText.h"
#include "VltZone.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace Vlt {

namespace {

// Turns the command line of dizevidezo-cli into a TCliOptions, fills what it leaves open from a
// settings file, and supplies the help text. ParseCliOptions goes first: it resets the options,
// hands each value to a small parser and then checks how the options fit together.
// ApplySettingsDefaults follows, since it looks at which of pairs, timeframe and folder are still
// unset, and MakeOutputStyle relies on zone names that the parsing has already accepted. The
// parsers and checks return a message, where an empty string means success, so a caller must stop
// at the first text that is not empty.
constexpr int MaxRetries = 10;
constexpr int MaxJobs = 64;
// 1 << 20 is 1048576 bytes; a file of just that size is still accepted. The message in
// ApplySettingsDefaults spells the limit out as 1 MiB, so the two change together.
constexpr off_t MaxSettingsBytes = off_t(1) << 20;

// For messages only: quotes inside the text are not escaped.
std::string Quoted(std::string_view text)
{
    std::string quoted = "\"";
    quoted.append(text).append("\"");
    return quoted;
}

// A calendar day "YYYY-MM-DD" as its day serial.
std::string ParseDay(std::string_view option, std::string_view s, int& day)
{
    // Reads `count` characters of `s` as a decimal number, or gives -1 at the first that is not a
    // digit. It does not check the length itself, so it may run only after the size test below.
    auto digits = [&s](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return -1;
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    const std::string notDate = std::string(option) + " " + Quoted(s) + ": not a date of the form YYYY-MM-DD";
    // The length must be tested first: it makes the indexes 4 and 7, and those the digits are read
    // from, valid. Exactly ten characters also means that 2024-3-10 is refused and that blanks
    // around a date are not tolerated.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return notDate;
    const int year = digits(0, 4), month = digits(5, 2), dayOfMonth = digits(8, 2);
    // A -1 from any of the three parts means a sign, letter or blank stood among the digits, which
    // is a fault of form and not of the calendar.
    if (year < 0 || month < 0 || dayOfMonth < 0)
        return notDate;
    // The form is right but the day does not exist: 2023-02-29 ends here, as does year 0000, which
    // four digits can spell.
    if (year < 1 || !IsValidDate(year, month, dayOfMonth))
        return std::string(option) + " " + Quoted(s) + ": no such day";
    // `day` is written on success only; after a problem it keeps what the caller had in it.
    day = static_cast<int>(EncodeDate(year, month, dayOfMonth));
    return {};
}

// Splits the list at its commas and sorts each item into one of two places: a bit in `pairs` for a
// pair of the built-in table, or a code in options.Instruments for other instruments. "EURUSD,
// usdnok" sets the bit of EURUSD and leaves USDNOK in Instruments. options.Pairs is assigned only
// once the whole list has proved good.
std::string ParsePairs(std::string_view text, TCliOptions& options)
{
    std::bitset<PairCount> pairs;
    // Cleared first so that a repeated --pairs replaces the earlier list instead of adding to it.
    options.Instruments.clear();
    options.Every = false;
    std::size_t from = 0;
    // Ends only by a return: at a bad item, or after the item that no comma follows.
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string_view item
            = TrimBlanks(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        // Catches an empty list, two commas in a row and a comma at the end, because the text
        // after the last comma is an item too.
        if (item.empty())
            return "--pairs " + Quoted(text) + ": an empty pair name";
        bool known = false;
        if (EqualsNoCase(item, "all")) {
            pairs.set();
            known = true;
        } else if (EqualsNoCase(item, "every")) {
            pairs.set();
            options.Every = true;
            known = true;
        }
        // Skipped when the item was all or every; otherwise it stops at the first pair whose code
        // or name matches.
        for (int i = 0; i < PairCount && !known; ++i) {
            const auto index = static_cast<std::size_t>(i);
            if (EqualsNoCase(item, PairCodes[index]) || EqualsNoCase(item, PairNames[index])) {
                pairs.set(index);
                known = true;
            }
        }
        if (!known) {
            // Any other instrument of the day files, by its code in any case: the service writes
            // them in capitals.
            std::string code(item);
            // Only a-z are changed, by hand, so the result does not depend on the locale; other
            // bytes stay as they are for IsInstrumentCode to judge.
            for (char& c : code)
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            if (!IsInstrumentCode(code))
                return "--pairs: " + Quoted(item)
                    + " is not an instrument code (letters and digits, starting with a letter, at most "
                    + std::to_string(MaxInstrumentCode)
                    + ", such as EURUSD or USDNOK), a name such as EUR/USD, all or every";
            options.Instruments.push_back(code);
        }
        if (comma == std::string_view::npos) {
            // std::unique drops equal neighbours only, so the codes are sorted first. The result
            // depends neither on the order nor on repeats in the list: "USDNOK,EURNOK,usdnok"
            // leaves EURNOK, USDNOK.
            std::sort(options.Instruments.begin(), options.Instruments.end());
            options.Instruments.erase(
                std::unique(options.Instruments.begin(), options.Instruments.end()), options.Instruments.end());
            // With every, the others are found in the day files.
            if (options.Every)
                options.Instruments.clear();
            // A list of other instruments alone stores a set with no bit on. It still counts as
            // given, so ApplySettingsDefaults does not turn to the settings file for pairs.
            options.Pairs = pairs;
            return {};
        }
        from = comma + 1;
    }
}

// Accepts three spellings: the short name in any case, the window's name exactly, or the index as
// std::to_string writes it, so "3" matches but "03" does not. `chart` is left alone when nothing
// matches.
std::string ParseTimeframe(std::string_view text, int& chart)
{
    const std::string_view item = TrimBlanks(text);
    for (int i = 0; i < ChartCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (EqualsNoCase(item, ChartShortNames[index]) || item == ChartNames[index] || item == std::to_string(i)) {
            chart = i;
            return {};
        }
    }
    return "--timeframe: unknown timeframe " + Quoted(text) + " (1m 5m 15m 30m 1h 2h 4h 1d, 1分足 ... 日足, or 0-7)";
}

// A whole number from `lowest` to `highest`, nothing else.
std::string ParseCount(std::string_view option, const std::string& text, int lowest, int highest, int& count)
{
    int n = -1;
    // std::from_chars skips no blanks, takes no plus sign and ignores the locale. It stops at the
    // first character that does not fit, so "3x" parses as 3 with `end` short of the text's end,
    // which the next test turns into a problem. A number too large for int comes back as an error
    // code, not as a wrapped value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || n < lowest || n > highest)
        return std::string(option) + " " + Quoted(text) + ": not a number from " + std::to_string(lowest) + " to "
            + std::to_string(highest);
    // Reached only with a value in range, so a refused number never replaces the default.
    count = n;
    return {};
}

// Checks the name by parsing it but stores the text, not the zone. MakeOutputStyle parses the same
// text again and dereferences the result unchecked, so zones must enter the options through here
// or through an equal check.
std::string ParseZoneOption(std::string_view option, const std::string& text, std::optional<std::string>& zone)
{
    if (!ParseTimeZone(text))
        return std::string(option) + " " + Quoted(text)
            + ": unknown time zone (an IANA name such as Europe/Athens, capitals as written, or an offset "
              "such as +02:00)";
    zone = text;
    return {};
}

} // namespace

// Null stands for the service's own lines with no zone and no other format asked for. --bars ohlc
// alone also gives null, so a caller must then read the bar mode from the options and not from the
// style.
std::unique_ptr<TOutputStyle> MakeOutputStyle(const TCliOptions& options)
{
    if (options.Format == TOutputFormat::Forexite && !options.TimeZone && !options.SourceZone)
        return nullptr;
    // Without --time-zone the stamps stay on the service's clock.
    const QTimeZone source = options.SourceZone ? *ParseTimeZone(*options.SourceZone) : QTimeZone::utc();
    // The output zone falls back to the source zone, not to UTC: with only --source-zone
    // Europe/Berlin both are Berlin, and with only --time-zone Europe/Athens stamps go from UTC to
    // Athens.
    const QTimeZone output = options.TimeZone ? *ParseTimeZone(*options.TimeZone) : source;
    return std::make_unique<TOutputStyle>(options.Format, options.Bars, output, source);
}

// Works in two passes: the loop reads each argument and checks it alone, then the rules between
// options are tested, so that the order on the command line does not matter to them. `today` is a
// day serial like FromDay and ToDay; it is the latest day allowed and sets the default for --to.
std::string ParseCliOptions(const std::vector<std::string>& arguments, TCliOptions& options, int today)
{
    // Anything the caller had set before is lost, so settings have to be applied after this call.
    options = TCliOptions {};
    options.BaseUrl = DefaultBaseUrl;
    // The run has work for two threads; more than two cores bring it nothing.
    options.Jobs = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 2);
    // Kept as text until the loop is over: whether they are needed, and what --to defaults to,
    // depends on other options. A repeated option simply overwrites the earlier text.
    std::optional<std::string> from, to;
    // Tells a thin that was typed from the default, which --format may silently turn into bars.
    bool barsGiven = false;

    // Options that take a value, with what to do with it. Values are the argument's bytes as
    // given: a path that is not UTF-8 names the same file it named in the shell.
    const std::map<std::string, std::function<std::string(const std::string&)>, std::less<>> valued = {
        { "--from",
            [&](const std::string& v) {
                from = v;
                return std::string();
            } },
        { "--to",
            [&](const std::string& v) {
                to = v;
                return std::string();
            } },
        { "--pairs",
            [&](const std::string& v) {
                // ParsePairs sets the value on success, so it is empty below only after a problem;
                // the caller then gets an empty set together with the message.
                options.Pairs.reset();
                std::string problem = ParsePairs(v, options);
                if (!options.Pairs)
                    options.Pairs = std::bitset<PairCount>();
                return problem;
            } },
        { "--timeframe",
            [&](const std::string& v) {
                int chart = 0;
                std::string problem = ParseTimeframe(v, chart);
                // After an unknown timeframe this stores 0, but the problem returned ends the
                // parsing at once.
                options.Chart = chart;
                return problem;
            } },
        { "--out",
            [&](const std::string& v) {
                // A name of blanks only is refused, yet the value is stored as given, with any
                // blanks around it.
                if (TrimEx(v).empty())
                    return std::string("--out: an empty folder name");
                options.OutDir = v;
                return std::string();
            } },
        { "--settings",
            [&](const std::string& v) {
                // Only remembered here; whether the file exists and is a plain one is tested in
                // ApplySettingsDefaults.
                options.SettingsFile = std::filesystem::path(v);
                return std::string();
            } },
        { "--base-url",
            [&](const std::string& v) {
                if (!v.starts_with("http://") && !v.starts_with("https://"))
                    return "--base-url " + Quoted(v) + ": not an http:// or https:// address";
                options.BaseUrl = v;
                // The day's path is put straight behind the address, so without the slash a base
                // ending in "quotes" would lead to "quotes2024/03/...".
                if (!options.BaseUrl.ends_with('/'))
                    options.BaseUrl += '/';
                return std::string();
            } },
        { "--retries",
            [&](const std::string& v) { return ParseCount("--retries", v, 0, MaxRetries, options.Retries); } },
        { "--jobs", [&](const std::string& v) { return ParseCount("--jobs", v, 1, MaxJobs, options.Jobs); } },
        { "--bars",
            [&](const std::string& v) {
                barsGiven = true;
                // Compared exactly, so THIN or Ohlc is a problem, unlike the names in --pairs.
                if (v == "thin")
                    options.Bars = TBarMode::Thin;
                else if (v == "ohlc")
                    options.Bars = TBarMode::Ohlc;
                else
                    return "--bars " + Quoted(v) + ": neither thin nor ohlc";
                return std::string();
            } },
        { "--format",
            [&](const std::string& v) {
                const std::optional<TOutputFormat> format = ParseOutputFormat(v);
                if (!format)
                    return "--format " + Quoted(v) + ": not one of forexite, mt4, mt5, csv";
                options.Format = *format;
                return std::string();
            } },
        { "--time-zone", [&](const std::string& v) { return ParseZoneOption("--time-zone", v, options.TimeZone); } },
        { "--source-zone",
            [&](const std::string& v) { return ParseZoneOption("--source-zone", v, options.SourceZone); } },
        { "--report",
            [&](const std::string& v) {
                if (v.empty())
                    return std::string("--report: an empty file name");
                options.ReportFile = std::filesystem::path(v);
                return std::string();
            } },
    };

    // Starts at 1 because the first argument is the program's own name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // The loop goes on after it, so a wrong option later on the line is still reported instead
        // of the help.
        if (name == "--help" || name == "-h") {
            options.Help = true;
            continue;
        }
        if (name == "--version") {
            options.Version = true;
            continue;
        }
        if (name == "--update") {
            options.Update = true;
            continue;
        }
        if (name == "--no-fetch") {
            options.NoFetch = true;
            continue;
        }
        if (name == "--rescan") {
            options.Rescan = true;
            continue;
        }
        if (name == "--list-instruments") {
            options.ListInstruments = true;
            continue;
        }
        if (!name.starts_with("--"))
            return "unexpected argument " + Quoted(name) + " (see --help)";
        // Splits at the first equals sign, so "--out=a=b" gives the value "a=b". "--out=" gives an
        // empty value, which is still a value: the next argument is not taken in its place.
        if (const std::size_t equals = name.find('='); equals != std::string::npos && equals > 0) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto option = valued.find(name);
        // The options without a value were matched whole above, so "--update=1" also ends here, as
        // an unknown option.
        if (option == valued.end())
            return "unknown option " + name + " (see --help)";
        if (!value) {
            if (i + 1 >= arguments.size())
                return name + " needs a value";
            // The next argument is taken whatever it looks like: "--out --update" names a folder
            // "--update". Advancing `i` keeps it from being read as an option of its own.
            value = arguments[++i];
        }
        if (std::string problem = option->second(*value); !problem.empty())
            return problem;
    }
    // Before the rules below, so that help and version need neither --from nor --to.
    if (options.Help || options.Version)
        return {};
    // MetaTrader's and the data tools' formats hold bars only.
    if (options.Format != TOutputFormat::Forexite) {
        // Only a thin that was asked for conflicts; the default is replaced below. Testing this
        // after the loop makes "--bars thin --format csv" and the reverse order fail alike.
        if (barsGiven && options.Bars == TBarMode::Thin)
            return "--bars thin: the " + std::string(OutputFormatName(options.Format))
                + " format writes bars; leave --bars out or give --bars ohlc";
        options.Bars = TBarMode::Ohlc;
    }

    // Comes before the --no-fetch block because listing may be combined with --no-fetch, and that
    // block would demand an HTML report.
    if (options.ListInstruments) {
        if (options.Update || options.ReportFile || options.Rescan)
            return "--list-instruments only lists: leave out --update, --report and --rescan";
        if (!from && to)
            return "--list-instruments --to needs --from";
        // Without dates the whole cache is listed, and FromDay and ToDay stay at their initial
        // values.
        if (!from)
            return {};
        if (!to)
            to = FormatIsoDate(today - 1);
        // Parsed only now that both texts are known; ParseDay fills FromDay and ToDay directly,
        // and the comparisons below work on these serials.
        if (std::string problem = ParseDay("--from", *from, options.FromDay); !problem.empty())
            return problem;
        if (std::string problem = ParseDay("--to", *to, options.ToDay); !problem.empty())
            return problem;
        if (options.ToDay < options.FromDay)
            return "--to " + *to + " is before --from " + *from;
        if (options.ToDay > today)
            return "--to " + *to + " is later than today (" + FormatIsoDate(today) + ")";
        return {};
    }
    // Returns without setting FromDay or ToDay, so code that runs for --no-fetch must not take the
    // range from them.
    if (options.NoFetch) {
        if (!options.ReportFile || !IsHtmlReport(*options.ReportFile))
            return "--no-fetch makes the history page only: give --report FILE.html";
        // --update is refused here, before the general rules, because it would otherwise make a
        // missing --to acceptable.
        if (options.Update)
            return "--no-fetch fetches nothing: leave out --update";
        // The journal knows the history's first and last day; --from and --to may narrow nothing.
        if (from || to)
            return "--no-fetch shows the whole history: leave out --from and --to";
        return {};
    }
    if (!from)
        return "--from is missing (see --help)";
    // Only an update may leave --to out; a plain run has to name the end of its range.
    if (!to && !options.Update)
        return "--to is missing (see --help)";
    if (std::string problem = ParseDay("--from", *from, options.FromDay); !problem.empty())
        return problem;
    // An update without --to runs up to yesterday of the local calendar, the one `today` is of.
    if (!to)
        to = FormatIsoDate(today - 1);
    // The default passes through ParseDay as well, so both cases set ToDay the same way. An update
    // with --from equal to today and no --to fails further down: with today 2024-03-10, --to
    // becomes 2024-03-09, which is before --from.
    if (std::string problem = ParseDay("--to", *to, options.ToDay); !problem.empty())
        return problem;
    // Compared as serials; dates before it are well formed and pass ParseDay, so the limit has to
    // be tested separately.
    if (options.FromDay < static_cast<int>(EncodeDate(2001, 1, 1)))
        return "--from " + *from + ": the service has no data before 2001-01-01";
    if (options.ToDay < options.FromDay)
        return "--to " + *to + " is before --from " + *from;
    // The service has no archives for days to come, and the cache's ddmmyy names would repeat a
    // century back.
    if (options.ToDay > today)
        return "--to " + *to + " is later than today (" + FormatIsoDate(today) + ")";
    return {};
}

// Decides between the history page and the CSV report by the extension alone, in any case:
// "page.HTML" is a page, "page.html.csv" is not. A file named just ".html" has no extension for
// std::filesystem and is not a page either.
bool IsHtmlReport(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".html" || extension == ".htm";
}

// Fills only what the command line left unset among pairs, timeframe and output folder, so what
// was typed wins. After an empty return all three have a value. After a problem some may already
// be filled, and the options should not be used.
std::string ApplySettingsDefaults(TCliOptions& options, const std::filesystem::path& defaultFile)
{
    if (options.SettingsFile) {
        // Only a plain file of settings size is read: a FIFO or a device would block or never end.
        struct stat st
        {
        };
        const std::string name = options.SettingsFile->string();
        // Runs even when the command line gave all three values, so a wrong --settings is reported
        // although the file would not be read. stat follows symbolic links, so a link to a plain
        // file passes.
        if (::stat(name.c_str(), &st) != 0)
            return "--settings " + name + ": no such file";
        if (!S_ISREG(st.st_mode))
            return "--settings " + name + ": not a regular file";
        if (st.st_size > MaxSettingsBytes)
            return "--settings " + name + ": larger than 1 MiB, not a settings file";
    }
    // A list of the cache's instruments needs only the output folder.
    if (options.ListInstruments) {
        // Placeholders, which keep the tests below from asking the settings file for pairs or a
        // timeframe; a value given by the user is kept.
        options.Pairs = options.Pairs.value_or(std::bitset<PairCount>());
        options.Chart = options.Chart.value_or(0);
    }
    // With all three known the settings file is not opened, so a run can do without one.
    if (options.Pairs && options.Chart && options.OutDir)
        return {};
    const TVltIniFile settings(options.SettingsFile.value_or(defaultFile));
    const std::string where = settings.FileName().string();

    // In the settings section each pair has a key of its own, named by its PairNames entry; a key
    // that is absent counts as not checked.
    if (!options.Pairs) {
        std::bitset<PairCount> pairs;
        for (int i = 0; i < PairCount; ++i)
            pairs[static_cast<std::size_t>(i)]
                = settings.ReadBool(SettingsSection, PairNames[static_cast<std::size_t>(i)], false);
        options.Pairs = pairs;
        // No pair checked has two causes with different cures: no settings file at all, or a file
        // with nothing checked. An existing file falls through to the second message.
        if (pairs.none() && !std::filesystem::exists(settings.FileName()))
            return "no pairs: there is no settings file " + where
                + " (the window writes it); name them with --pairs, e.g. --pairs EURUSD,USDJPY or --pairs all";
        if (pairs.none())
            return "no pairs: none is checked in " + where + "; name them with --pairs";
    }
    if (!options.Chart) {
        // A missing entry reads as 0, the first timeframe; only a number out of range is a
        // problem.
        const int chart = settings.ReadInteger(SettingsSection, "Chart", 0);
        if (!IsChartIndex(chart))
            return "no timeframe: Chart=" + std::to_string(chart) + " in " + where
                + " is not one of 0-7; name one with --timeframe";
        options.Chart = chart;
    }
    if (!options.OutDir) {
        const std::string dir = settings.ReadString(SettingsSection, "SaveDir", DefaultSaveDir().string());
        // The conversion to CP932 serves only this test for a blank name; the folder stored below
        // is the text as it was read.
        if (TrimEx(Utf8ToCp932(dir)).empty())
            return "no output folder: SaveDir in " + where + " is empty; name one with --out";
        options.OutDir = dir;
    }
    return {};
}

// The limits and defaults appear here as plain text: 0-10 retries, 1-64 threads, timeframes 0-7,
// 2001-01-01. Whoever changes a constant or a check above has to change this text too.
std::string CliHelpText()
{
    // The text is two raw strings with the settings path of the running system put between them.
    // Line breaks and blanks are printed as they stand, and a closing parenthesis directly
    // followed by a double quote would end the string early.
    return R"(Usage: dizevidezo-cli --from YYYY-MM-DD --to YYYY-MM-DD [options]
       dizevidezo-cli --update --from YYYY-MM-DD [--to YYYY-MM-DD] [options]

Builds price-history CSV files from the daily quote archives of the Forexite service, as the
Dizevidezo window does, without the window. The files go where the window puts them:
  OUT/Zip/ddmmyy.zip          the download cache, one archive per day, reused by later runs
  OUT/<timeframe>/CODE.csv    one file per pair, rewritten by every run (e.g. OUT/1時間足/EURUSD.csv)
  OUT/<timeframe>/.dizevidezo-journal
                              what each day of the last run became, for --update
The window's timeframe folder holds only its thinned lines; --bars ohlc, --format, --time-zone and
--source-zone write to folders of their own (see "Folders" below).

Options:
  --from DATE        the first day fetched, 2001-01-01 or later
  --to DATE          the last day fetched: unlike the window's end date, --to is included
  --pairs LIST       pair codes (EURUSD) or names (EUR/USD), comma-separated, in any case; all:
                     the 18 pairs of the window; any other instrument code of the day files
                     (USDNOK: letters and digits), written to CODE.csv; every: every instrument
                     each day's file holds. Those of the 18 take every line of their first block
                     that holds their code, as the window does; any other the lines whose first
                     field is its code
  --timeframe TF     1m 5m 15m 30m 1h 2h 4h 1d, the window's names 1分足 5分足 15分足 30分足
                     1時間足 2時間足 4時間足 日足, or their index 0-7
  --out DIR          the output folder
  --bars MODE        thin (default): for each period the one-minute line stamped with the period's
                     start, as the window writes; ohlc: one bar per period built from all its lines,
                     in OUT/<timeframe>.ohlc.UTC (OUT/<timeframe>.ohlc.<zone> with a zone option)
  --format F         forexite (default): the lines described below; mt4: YYYY.MM.DD,HH:MM,open,high,
                     low,close,volume, for MetaTrader 4's history centre; mt5: tab-separated under a
                     <DATE> <TIME> <OPEN> <HIGH> <LOW> <CLOSE> <TICKVOL> <VOL> <SPREAD> header, for a
                     MetaTrader 5 custom symbol; csv: the header time,local,open,high,low,close,
                     minutes, time the bar's start in UTC (2024-03-10T01:00:00Z), which pandas'
                     read_csv(f, parse_dates=["time"]) reads as tz-aware times in every zone, local
                     the zone's clock with its offset (2024-03-10T03:00:00+02:00). All but forexite
                     write bars, as --bars ohlc; their volume is the number of one-minute lines in
                     the bar (the service gives no volume), VOL and SPREAD are 0
  --time-zone ZONE   the zone the stamps are written in and the bars, days and thinning follow: an
                     IANA name as written (Europe/Athens, America/New_York), UTC, or an offset such
                     as +02:00 or -03:30; daylight saving included. Default: the --source-zone
  --source-zone ZONE the zone of the service's stamps (default UTC: taken as they are, the
                     window's bytes). Give Europe/Berlin when they are Central European time; to
                     check, look at the first quote after a weekend in a January and in a July
                     file: the market opens at 23:00 Berlin time all year (22:00 UTC in winter,
                     21:00 in summer), so the same clock hour in both means Berlin's clock. A stamp
                     is read as that zone's clock at the END of its minute; the hour the clocks go
                     back comes twice in a file, first on summer time, then on winter time
  --retries N        further attempts, 0-10 (default 0), at a download that failed on the network or
                     with a 5xx status, after pauses of 1 s, 2 s, 4 s ...; a 404 is never retried
  --jobs N           threads, 1-64 (default 2, or 1 on a one-core machine): with 2 or more the next
                     days are read and inflated ahead on a second thread (at most two days ahead),
                     downloads go on a third, and the files are synced in the background; 1 does
                     everything on one thread.
                     The files and the journal are the same byte for byte
  --report FILE      also writes the report as CSV: date,outcome,detail, one row per day; a FILE
                     ending in .html or .htm is instead the history page: a calendar of every day
                     of each pair's history in the folder, its gaps and the faults in its quotes
  --no-fetch         with --report FILE.html: makes the page of the files as they are, fetching
                     nothing; exit status 1 when the history shows a failed day or a fault; with
                     --list-instruments: reads the cache only
  --list-instruments lists the instrument codes of the cached archives, tab-separated: code, first
                     day, last day, number of days; of --from .. --to (--to default yesterday),
                     fetching the archives the cache lacks (none with --no-fetch), else of the
                     whole cache
  --rescan           measures the saved days that the history page has no figures of yet, from
                     their cached archives (a folder made before the page existed)
  --update           carries on from the last run of the same options instead of rewriting the
                     files: only the days not yet settled are fetched, with the same result as a
                     whole run; --to may then be left out: yesterday in this computer's local
                     calendar (its time zone, TZ). A day without an archive (404) stays settled
                     once a saved day follows it, except a day other than Saturday within the 7
                     days before the newest day of the range: the service may publish it late, so
                     every update asks for it again
  --base-url URL     the address of the archives (default http://www.forexite.com/free_forex_quotes/);
                     a day's archive is URL + yyyy/mm/ddmmyy.zip
  --settings FILE    the settings file for the defaults (default: the window's,
                     )"
        + GetIniFileName().string() + R"()
  -h, --help         shows this text
  --version          shows the version

Without --pairs, --timeframe or --out, the window's last choice in the settings file is used: the
checked pairs, the timeframe and the output folder. The settings file is only read.

OHLC bars: each bar is CODE,YYYYMMDD,HHMMSS,open,high,low,close, stamped with its period's start:
the open of the period's first line, its highest high, its lowest low, the close of its last line,
the prices written as the day file writes them. Quote times label the END of their minute: the line
stamped 10:00 covers 09:59-10:00 and belongs to the bar that ends at 10:00 (the 1h bar stamped
09:00, the 5m bar 09:55, the 1m bar 09:59). The line stamped 00:00 that ends a day file belongs to
the day's last bar and to its 1d bar. A period without a line has no bar.

Folders: with --bars ohlc, --format, --time-zone or --source-zone the files go to a folder of
their own, OUT/<timeframe>.<kind>.<zone>, plus .from-<zone> when --source-zone is not UTC; the kind
is forexite for thinned lines, ohlc for the forexite format's bars, else mt4, mt5 or csv; "/" in a
zone's name is written "-" and an offset UTC+0200: e.g. OUT/1時間足.mt4.Europe-Athens,
OUT/1時間足.ohlc.UTC. The window's folders are never touched.

Zones: a bar, a day and a thinned line belong to the output zone's clock: with Europe/Athens the 1d
bar of a date covers its 00:00-24:00 in Athens, from two day files. A period begins when that clock
shows its start (or a date begins), so a change to or from summer time makes some bars shorter or
longer (a 23- or 25-hour day) and a period the clock jumps over has no bar and no thinned line; a
thinned line is stamped with that clock at its own instant. In the hour the clocks go back, bars
and lines of an hour or less come twice with the same clock time, in order; the csv format's UTC
time tells them apart.

Progress goes to standard error; the report of the days to standard output.

Exit status: 0 every day was saved or has no archive (404: weekends, holidays); 1 a day failed, or
the run could not start; 2 a wrong option; 130 stopped by SIGINT or SIGTERM.
)";
}

} // namespace Vlt
