// SPDX-License-Identifier: MIT
#pragma once
// What the command-line tool writes instead of the window's lines when it is asked for another line
// format or time zone: each pair's quote lines are read in the service's zone, moved into the output
// zone, thinned or built into bars on that zone's clock, and written in the chosen format.

#include "VltTables.h"

#include <QTimeZone>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vlt {

enum class TOutputFormat { Forexite, Mt4, Mt5, Csv };

// "forexite", "mt4", "mt5", "csv"; nothing for another name.
std::optional<TOutputFormat> ParseOutputFormat(std::string_view name);
std::string_view OutputFormatName(TOutputFormat format);

class TOutputStyle;
struct TQuoteLine;

// The folder below the output folder that a run's files go to: the window's timeframe folder
// ("1時間足") for its thinned lines only; "1時間足.ohlc.UTC" for the forexite format's bars without a
// style; else the style's folder. So thinned lines and bars never share a folder.
std::string ChartFolderName(int chartIndex, TBarMode bars, const TOutputStyle* style);

class TOutputStyle
{
public:
    // `bars` is Thin or Ohlc for the forexite format; the other formats always write bars.
    TOutputStyle(TOutputFormat format, TBarMode bars, QTimeZone outputZone, QTimeZone sourceZone);
    ~TOutputStyle();
    TOutputStyle(const TOutputStyle&) = delete;
    TOutputStyle& operator=(const TOutputStyle&) = delete;

    // The folder of a timeframe's files: its name, then ".kind.zone", then ".from-zone" when the
    // service's zone is not UTC, e.g. "1時間足.mt4.Europe-Athens"; the kind is the format's name,
    // "ohlc" for the forexite format's bars. Never a folder of the window's.
    std::string FolderName(int chartIndex) const;

    // Forgets every pair's open bar; later lines build bars of the timeframe `chartIndex`.
    void Reset(int chartIndex);
    // Called before each day's lines of the pair; appends the header of the mt5 and csv formats
    // when the pair's file is still empty.
    void Begin(int pair, bool emptyFile, std::string& out);
    // Takes the pair's next quote line and appends what it completes: the moved line when thinned,
    // else each bar it closes. A bar stays open across day files until a line of another period
    // comes. Lines that do not parse are passed over.
    void Add(int pair, std::string_view line, std::string& out);
    // Appends the pair's open bar; false when nothing of the pair came since Reset.
    bool Finish(int pair, std::string& out);

    // What the pair carries to its next line (its open bar) as one word without spaces, "_" for
    // nothing, for a later run to carry on from; SetState takes it back, a word it did not make
    // (or an empty one) as nothing.
    std::string State(int pair) const;
    void SetState(int pair, std::string_view state);

private:
    struct TPair;
    TPair& PairState(int pair);
    void Emit(TPair& pair, std::string& out);

    TOutputFormat FFormat;
    TBarMode FBars;
    QTimeZone FOutputZone, FSourceZone;
    int FChartIndex = 0;
    std::vector<std::unique_ptr<TPair>> FPairs; // by instrument index, as many as have come
    // The line being read, kept: a fresh one would be cleared for every line.
    std::unique_ptr<TQuoteLine> FQuote;
};

} // namespace Vlt
