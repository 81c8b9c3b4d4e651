// SPDX-License-Identifier: MIT
#pragma once
// What a run writes of each pair's quote lines: the window's thinned lines, OHLC bars, or a line
// format and time zone of the command line's. One interface, so the run loop and the filter know
// none of them; the open bars travel between runs as State()/SetState().

#include "VltTables.h"

#include <memory>
#include <string>
#include <string_view>

namespace Vlt {

class TInstruments;
class TOutputStyle;

// One quote line of a day file, and whether it is shaped as the service writes its lines (the
// code, a comma, no letter after it), which allows a quicker reading of its time.
struct TDayLine
{
    std::string_view Text;
    bool ServiceShaped = false;
};

class TLineWriter
{
public:
    virtual ~TLineWriter() = default;

    // Before each day's lines of the pair; `emptyFile` when its file holds nothing yet.
    virtual void Begin(int pair, bool emptyFile, std::string& out)
    {
        (void)pair;
        (void)emptyFile;
        (void)out;
    }
    // Takes the pair's next line and appends what it makes of it (a line, the bars it closes, or nothing).
    virtual void Add(int pair, const TDayLine& line, std::string& out) = 0;
    // At the run's end: appends what the pair still holds open; false when the pair has nothing
    // of this run, so its file is left alone.
    virtual bool Finish(int pair, std::string& out)
    {
        (void)pair;
        (void)out;
        return false;
    }

    // What every pair holds open (its bar), as one line of text without line ends, "" when the
    // writer carries nothing from day to day; SetState takes it back, an empty text as nothing open.
    virtual std::string State() const { return {}; }
    virtual void SetState(std::string_view state) { (void)state; }
    // True when a day's lines depend on nothing before the day: no bars carried over, nothing
    // written for a file still empty. They may then be made while the day before is still being
    // written.
    virtual bool LinesStandAlone() const { return false; }
};

// The writer of a run: `style`'s lines when there is one (it is reset for `chartIndex` and must
// outlive the writer), else the window's thinned lines or OHLC bars of the timeframe. A pair is
// an index 0..17, or one of `instruments`' others (which must outlive the writer too).
std::unique_ptr<TLineWriter> MakeLineWriter(
    int chartIndex, TBarMode bars, TOutputStyle* style, const TInstruments* instruments = nullptr);

} // namespace Vlt
