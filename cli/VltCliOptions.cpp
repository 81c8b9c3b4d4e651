#include "VltCliOptions.h"

#include "VltDate.h"
#include "VltFile.h"
#include "VltIniFile.h"
#include "VltPaths.h"
#include "VltText.h"

#include <array>
#include <cstdio>
#include <functional>
#include <map>

namespace Vlt {

namespace {

// The short timeframe names, by chart index.
constexpr std::array<std::string_view, ChartCount> ChartShortNames
    = { "1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d" };

constexpr int MaxRetries = 10;

QString Text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string Quoted(const QString& text)
{
    return "\"" + text.toStdString() + "\"";
}

// A calendar day "YYYY-MM-DD" as its day serial.
std::string ParseDay(const QString& option, const QString& text, int& day)
{
    const std::string s = text.toStdString();
    auto digits = [&s](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return -1;
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return option.toStdString() + " " + Quoted(text) + ": not a date of the form YYYY-MM-DD";
    const int year = digits(0, 4), month = digits(5, 2), dayOfMonth = digits(8, 2);
    if (year < 0 || month < 0 || dayOfMonth < 0)
        return option.toStdString() + " " + Quoted(text) + ": not a date of the form YYYY-MM-DD";
    if (year < 1 || !IsValidDate(year, month, dayOfMonth))
        return option.toStdString() + " " + Quoted(text) + ": no such day";
    day = static_cast<int>(EncodeDate(year, month, dayOfMonth));
    return {};
}

std::string ParsePairs(const QString& text, std::bitset<PairCount>& pairs)
{
    pairs.reset();
    if (text.trimmed().compare(QStringLiteral("all"), Qt::CaseInsensitive) == 0) {
        pairs.set();
        return {};
    }
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString item = part.trimmed();
        if (item.isEmpty())
            return "--pairs " + Quoted(text) + ": an empty pair name";
        bool known = false;
        for (int i = 0; i < PairCount && !known; ++i) {
            const auto index = static_cast<std::size_t>(i);
            for (const std::string_view name : { PairCodes[index], PairNames[index] }) {
                if (item.compare(Text(name), Qt::CaseInsensitive) == 0) {
                    pairs.set(index);
                    known = true;
                }
            }
        }
        if (!known)
            return "--pairs: unknown pair " + Quoted(item) + " (codes such as EURUSD, names such as EUR/USD, or all)";
    }
    return {};
}

std::string ParseTimeframe(const QString& text, int& chart)
{
    const QString item = text.trimmed();
    for (int i = 0; i < ChartCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const std::string_view shortName = ChartShortNames[index];
        const std::string_view name = ChartNames[index];
        if (item.compare(Text(shortName), Qt::CaseInsensitive) == 0 || item == Text(name)
            || item == QString::number(i)) {
            chart = i;
            return {};
        }
    }
    return "--timeframe: unknown timeframe " + Quoted(text) + " (1m 5m 15m 30m 1h 2h 4h 1d, 1分足 ... 日足, or 0-7)";
}

} // namespace

std::string FormatIsoDate(double day)
{
    const TCalendarDate date = DecodeDate(day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return text;
}

std::string ParseCliOptions(const QStringList& arguments, TCliOptions& options)
{
    options = TCliOptions {};
    options.BaseUrl = DefaultBaseUrl;
    std::optional<QString> from, to;

    // Options that take a value, with what to do with it.
    const std::map<QString, std::function<std::string(const QString&)>> valued = {
        { QStringLiteral("--from"),
            [&](const QString& v) {
                from = v;
                return std::string();
            } },
        { QStringLiteral("--to"),
            [&](const QString& v) {
                to = v;
                return std::string();
            } },
        { QStringLiteral("--pairs"),
            [&](const QString& v) {
                std::bitset<PairCount> pairs;
                std::string problem = ParsePairs(v, pairs);
                options.Pairs = pairs;
                return problem;
            } },
        { QStringLiteral("--timeframe"),
            [&](const QString& v) {
                int chart = 0;
                std::string problem = ParseTimeframe(v, chart);
                options.Chart = chart;
                return problem;
            } },
        { QStringLiteral("--out"),
            [&](const QString& v) {
                if (TrimEx(Utf8ToCp932(v.toStdString())).empty())
                    return std::string("--out: an empty folder name");
                options.OutDir = v.toStdString();
                return std::string();
            } },
        { QStringLiteral("--settings"),
            [&](const QString& v) {
                options.SettingsFile = std::filesystem::path(v.toStdString());
                return std::string();
            } },
        { QStringLiteral("--base-url"),
            [&](const QString& v) {
                if (!v.startsWith(QStringLiteral("http://")) && !v.startsWith(QStringLiteral("https://")))
                    return "--base-url " + Quoted(v) + ": not an http:// or https:// address";
                options.BaseUrl = v.toStdString();
                if (!options.BaseUrl.ends_with('/'))
                    options.BaseUrl += '/';
                return std::string();
            } },
        { QStringLiteral("--retries"),
            [&](const QString& v) {
                bool ok = false;
                const int n = v.toInt(&ok);
                if (!ok || n < 0 || n > MaxRetries || v.trimmed() != v || v.startsWith(QLatin1Char('+')))
                    return "--retries " + Quoted(v) + ": not a number from 0 to " + std::to_string(MaxRetries);
                options.Retries = n;
                return std::string();
            } },
        { QStringLiteral("--bars"),
            [&](const QString& v) {
                if (v == QStringLiteral("thin"))
                    options.Bars = TBarMode::Thin;
                else if (v == QStringLiteral("ohlc"))
                    options.Bars = TBarMode::Ohlc;
                else
                    return "--bars " + Quoted(v) + ": neither thin nor ohlc";
                return std::string();
            } },
        { QStringLiteral("--report"),
            [&](const QString& v) {
                if (v.isEmpty())
                    return std::string("--report: an empty file name");
                options.ReportFile = std::filesystem::path(v.toStdString());
                return std::string();
            } },
    };

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> value;
        if (name == QStringLiteral("--help") || name == QStringLiteral("-h")) {
            options.Help = true;
            continue;
        }
        if (name == QStringLiteral("--version")) {
            options.Version = true;
            continue;
        }
        if (!name.startsWith(QStringLiteral("--")))
            return "unexpected argument " + Quoted(name) + " (see --help)";
        if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        const auto option = valued.find(name);
        if (option == valued.end())
            return "unknown option " + name.toStdString() + " (see --help)";
        if (!value) {
            if (i + 1 >= arguments.size())
                return name.toStdString() + " needs a value";
            value = arguments[++i];
        }
        if (std::string problem = option->second(*value); !problem.empty())
            return problem;
    }
    if (options.Help || options.Version)
        return {};

    if (!from)
        return "--from is missing (see --help)";
    if (!to)
        return "--to is missing (see --help)";
    if (std::string problem = ParseDay(QStringLiteral("--from"), *from, options.FromDay); !problem.empty())
        return problem;
    if (std::string problem = ParseDay(QStringLiteral("--to"), *to, options.ToDay); !problem.empty())
        return problem;
    if (options.FromDay < static_cast<int>(EncodeDate(2001, 1, 1)))
        return "--from " + from->toStdString() + ": the service has no data before 2001-01-01";
    if (options.ToDay < options.FromDay)
        return "--to " + to->toStdString() + " is before --from " + from->toStdString();
    return {};
}

std::string ApplySettingsDefaults(TCliOptions& options, const std::filesystem::path& defaultFile)
{
    if (options.SettingsFile && !PathExists(*options.SettingsFile))
        return "--settings " + options.SettingsFile->string() + ": no such file";
    if (options.Pairs && options.Chart && options.OutDir)
        return {};
    const TVltIniFile settings(options.SettingsFile.value_or(defaultFile));
    const std::string where = settings.FileName().string();

    if (!options.Pairs) {
        std::bitset<PairCount> pairs;
        for (int i = 0; i < PairCount; ++i)
            pairs[static_cast<std::size_t>(i)]
                = settings.ReadBool(SettingsSection, PairNames[static_cast<std::size_t>(i)], false);
        options.Pairs = pairs;
        if (pairs.none())
            return "no pairs: none is checked in " + where + "; name them with --pairs";
    }
    if (!options.Chart) {
        const int chart = settings.ReadInteger(SettingsSection, "Chart", 0);
        if (!IsChartIndex(chart))
            return "no timeframe: Chart=" + std::to_string(chart) + " in " + where
                + " is not one of 0-7; name one with --timeframe";
        options.Chart = chart;
    }
    if (!options.OutDir) {
        const std::string dir = settings.ReadString(SettingsSection, "SaveDir", DefaultSaveDir().string());
        if (TrimEx(Utf8ToCp932(dir)).empty())
            return "no output folder: SaveDir in " + where + " is empty; name one with --out";
        options.OutDir = dir;
    }
    return {};
}

std::string CliHelpText()
{
    return R"(Usage: dizevidezo-cli --from YYYY-MM-DD --to YYYY-MM-DD [options]

Builds price-history CSV files from the daily quote archives of the Forexite service, as the
Dizevidezo window does, without the window. The files go where the window puts them:
  OUT/Zip/ddmmyy.zip          the download cache, one archive per day, reused by later runs
  OUT/<timeframe>/CODE.csv    one file per pair, rewritten by every run (e.g. OUT/1時間足/EURUSD.csv)

Options:
  --from DATE        the first day fetched, 2001-01-01 or later
  --to DATE          the last day fetched: unlike the window's end date, --to is included
  --pairs LIST       pair codes (EURUSD) or names (EUR/USD), comma-separated, in any case, or all
  --timeframe TF     1m 5m 15m 30m 1h 2h 4h 1d, the window's names 1分足 5分足 15分足 30分足
                     1時間足 2時間足 4時間足 日足, or their index 0-7
  --out DIR          the output folder
  --bars MODE        thin (default): for each period the one-minute line stamped with the period's
                     start, as the window writes; ohlc: one bar per period built from all its lines
  --retries N        further attempts, 0-10 (default 0), at a download that failed on the network or
                     with a 5xx status, after pauses of 1 s, 2 s, 4 s ...; a 404 is never retried
  --report FILE      also writes the report as CSV: date,outcome,detail, one row per day
  --base-url URL     the address of the archives (default http://www.forexite.com/free_forex_quotes/);
                     a day's archive is URL + yyyy/mm/ddmmyy.zip
  --settings FILE    the settings file for the defaults (default: Varnolt.ini beside the program)
  --help             shows this text
  --version          shows the version

Without --pairs, --timeframe or --out, the window's last choice in the settings file is used: the
checked pairs, the timeframe and the output folder. The settings file is only read.

OHLC bars: each bar is CODE,YYYYMMDD,HHMMSS,open,high,low,close, stamped with its period's start:
the open of the period's first line, its highest high, its lowest low, the close of its last line,
the prices written as the day file writes them. Quote times label the END of their minute: the line
stamped 10:00 covers 09:59-10:00 and belongs to the bar that ends at 10:00 (the 1h bar stamped
09:00, the 5m bar 09:55, the 1m bar 09:59). The line stamped 00:00 that ends a day file belongs to
the day's last bar and to its 1d bar. A period without a line has no bar.

Progress goes to standard error; the report of the days to standard output.

Exit status: 0 every day was saved or has no archive (404: weekends, holidays); 1 a day failed, or
the run could not start; 2 a wrong option; 130 stopped by SIGINT or SIGTERM.
)";
}

} // namespace Vlt
