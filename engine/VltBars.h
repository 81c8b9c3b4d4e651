#pragma once
// True OHLC bars built from one pair's one-minute quote lines, for the command-line tool's
// "--bars ohlc". Quote times label the end of their minute: the line stamped 10:00 covers
// 09:59-10:00 and belongs to the bar that ends at 10:00; a bar is stamped with its start. So the
// line stamped 00:00 that ends a day file closes the previous day's last bar and its day bar.

#include <memory>
#include <string>
#include <string_view>

namespace Vlt {

class TOhlcBuilder
{
public:
    // `code` is written as the first field of every bar; `chartIndex` selects the bar length: 1, 5,
    // 15, 30, 60, 120, 240 minutes or the calendar day for 0..7; an index outside builds nothing.
    TOhlcBuilder(std::string_view code, int chartIndex);
    ~TOhlcBuilder();
    TOhlcBuilder(const TOhlcBuilder&) = delete;
    TOhlcBuilder& operator=(const TOhlcBuilder&) = delete;

    // Takes the pair's next quote line "CODE,YYYYMMDD,HHMMSS,open,high,low,close" and appends to
    // `out` each bar that it completes, as "CODE,YYYYMMDD,HHMMSS,open,high,low,close" + CR LF: the
    // open of the period's first line, the highest high, the lowest low and the close of its last,
    // each the text of the line it came from. A bar stays open until a line of another period
    // arrives (a later one, or an earlier one out of order, which starts its own bar), so it may
    // take lines of the next day's file. Lines whose date, time or prices do not parse are passed over.
    void Add(std::string_view line, std::string& out);
    // Appends the bar still open, if any, and starts afresh.
    void Finish(std::string& out);

    // The open bar as one word without spaces ("-" when none), for a later run to carry on from;
    // SetState takes it back, and a word it did not make leaves no bar open.
    std::string State() const;
    void SetState(std::string_view state);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace Vlt
