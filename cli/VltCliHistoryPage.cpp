// SPDX-License-Identifier: MIT
#include "VltCliHistoryPage.h"

#include "VltDate.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace Vlt {

namespace {

// How many findings of each kind an instrument lists by day and time; the counts cover them all.
constexpr int ListedFindings = 6;

std::string IsoDate(int serial)
{
    const TCalendarDate date = DecodeDate(serial);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return text;
}

// ISO weekday of a day serial: 1899-12-30, serial 0, was a Saturday.
int SerialWeekday(int serial)
{
    return ((serial % 7 + 7 + 5) % 7) + 1;
}

// Text as valid UTF-8, whatever bytes a detail (a path, say) carried.
std::string ValidUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::string EscapeHtml(const std::string& raw)
{
    std::string out;
    for (const char c : ValidUtf8(raw)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A JavaScript string literal that is safe inside a script element.
std::string JsString(const std::string& raw)
{
    std::string out = "\"";
    for (const char c : ValidUtf8(raw)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string Stamp(std::uint16_t hhmm)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", hhmm / 100, hhmm % 100);
    return text;
}

// The clock time at which a minute (1..1440, named by its end) begins, and at which it ends.
std::string MinuteStart(int minute)
{
    return Stamp(static_cast<std::uint16_t>((minute - 1) / 60 * 100 + (minute - 1) % 60));
}
std::string MinuteEnd(int minute)
{
    return Stamp(static_cast<std::uint16_t>(minute / 60 * 100 + minute % 60));
}

std::string Number(int value)
{
    // Thousands grouped with commas, built forwards (GCC 12 warns of overlap in string::insert).
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

constexpr const char* PageStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.4em;margin:0 0 .2em}h2{font-size:1.15em;margin:1.6em 0 .4em;border-bottom:1px solid #ccc}
table.sum{border-collapse:collapse;margin:.3em 0}table.sum td,table.sum th{padding:1px 10px 1px 0;text-align:left;vertical-align:top}
table.sum th{font-weight:600;color:#555}
.legend i,.wk i{display:inline-block;width:9px;height:9px;box-sizing:border-box}
.legend span{margin-right:1.2em;white-space:nowrap}
.yr{display:flex;align-items:flex-start;margin:2px 0}.yr b{width:3.5em;font-size:11px;font-weight:600;color:#555}
.wk{display:grid;grid-template-rows:repeat(7,9px);grid-auto-flow:column;grid-auto-columns:9px;gap:1px}
.wk i{display:block}
.q4{background:#1a7f37}.q3{background:#4cb35e}.q2{background:#b5d96b}.q1{background:#f0b429}.q0{background:#e8772e}
.qm{background:#7fb3d5}.na{background:#d9d9d9}.fl{background:#d1242f}.nf{background:#fff;border:1px solid #ddd}
.r{box-shadow:inset 0 0 0 1px rgba(0,0,0,.45)}
details{margin:.2em 0 .4em}summary{cursor:pointer;color:#555}
ul.find{margin:.2em 0;padding-left:1.4em;columns:3;font-size:13px}
.ok{color:#1a7f37}.bad{color:#d1242f}
)";

// Draws each calendar from the figures in D: one cell per day, with the day's state and minutes
// in its data attributes and a title for the pointer.
constexpr const char* PageScript = R"(
(function(){
var C={S:"saved",N:"no-archive",F:"failed","-":"not-fetched",U:"saved"};
function open(w){return w==5?1380:w==6?0:w==7?60:1440;}
function esc(t){return String(t).replace(/&/g,"&amp;").replace(/"/g,"&quot;").replace(/</g,"&lt;");}
D.pairs.forEach(function(p){
 var el=document.getElementById("cal-"+p.code),h=[],mi=0,t0=Date.UTC(D.y,D.m-1,D.d),year=-1;
 for(var i=0;i<p.s.length;i++){
  var dt=new Date(t0+i*864e5),y=dt.getUTCFullYear(),iso=dt.toISOString().slice(0,10),w=dt.getUTCDay()||7;
  if(y!=year){if(year>=0)h.push("</div></div>");year=y;h.push('<div class="yr"><b>'+y+'</b><div class="wk">');
   for(var k=1;k<w;k++)h.push('<i></i>');}
  var c=p.s.charAt(i),up=c.toUpperCase(),st=C[up],cls,a=' data-pair="'+esc(p.code)+'" data-day="'+iso+'" data-state="'+st+'"',tt=iso+" "+p.code+": ";
  if(up=="S"){var m=p.m[mi++],e=open(w),f=e?m/e:1;cls=f>=.999?"q4":f>=.95?"q3":f>=.8?"q2":f>=.5?"q1":"q0";
   a+=' data-minutes="'+m+'"';tt+="saved, "+m+" of "+e+" open minutes";}
  else if(up=="U"){cls="qm";tt+="saved, not measured";}
  else if(up=="N"){cls="na";tt+="no archive";}
  else if(up=="F"){cls="fl";tt+="failed: "+(p.r[i]||"");}
  else{cls="nf";tt+="not fetched";}
  if(c!=up)cls+=" r";
  h.push('<i class="'+cls+'"'+a+' title="'+esc(tt)+'"></i>');
 }
 if(year>=0)h.push("</div></div>");
 el.innerHTML=h.join("");
});
})();
)";

} // namespace

std::string_view CalendarStateName(TCalendarState state)
{
    switch (state) {
    case TCalendarState::Saved:
        return "saved";
    case TCalendarState::NoArchive:
        return "no-archive";
    case TCalendarState::Failed:
        return "failed";
    case TCalendarState::NotFetched:
        break;
    }
    return "not-fetched";
}

const std::vector<std::string>& THistory::Codes() const
{
    static const std::vector<std::string> none;
    return Figures != nullptr ? Figures->Codes() : none;
}

namespace {

// One instrument's summary, a day at a time from the first day on.
class TSummaryBuilder
{
public:
    TSummaryBuilder() { FSummary.LongestGaps.reserve(4); }

    // Weekdays not saved count only between two saved days: those since the last saved day
    // wait in the run until the next one.
    void Unsaved(int serial)
    {
        if (const int weekday = SerialWeekday(serial); FSummary.FirstSaved && weekday <= 5) {
            ++FRunWeekdays;
            if (FRun.Minutes == 0)
                FRun.FirstDay = serial;
            FRun.LastDay = serial;
            FRun.Minutes += OpenMinutes(weekday);
        }
    }

    // A saved day, with its figures when it was measured.
    void Saved(int serial, const std::optional<TFigureCell>& figures)
    {
        if (!FSummary.FirstSaved)
            FSummary.FirstSaved = serial;
        FLastSaved = serial;
        ++FSummary.DaysSaved;
        if (FRun.Minutes > 0) {
            // Weekdays were missing since the saved day before.
            FSummary.WeekdaysMissing += FRunWeekdays;
            FRunWeekdays = 0;
            if (MayKeep(FRun.Minutes))
                Keep(FRun);
            FRun = {};
        }
        if (!figures) {
            ++FSummary.DaysNotMeasured;
            return;
        }
        FSummary.MinutesMissing += std::max(0, figures->Expected - figures->Minutes);
        for (int k = 0; figures->Details && k < FindingKindCount; ++k)
            FSummary.Counts[static_cast<std::size_t>(k)] += figures->Details->Counts[static_cast<std::size_t>(k)];
        if (figures->GapLength > 0 && MayKeep(figures->GapLength))
            Keep({ serial, serial, figures->GapStart, figures->GapStart + figures->GapLength - 1, figures->GapLength });
    }

    THistorySummary Finish()
    {
        if (FSummary.FirstSaved)
            FSummary.LastSaved = FLastSaved;
        return std::move(FSummary);
    }

private:
    // The three longest gaps as they come, longest first and of equal ones the earliest: a long
    // history has a gap on most days, and none is kept that could not make the three. Most are
    // shorter than the three kept, and are passed over before the call.
    bool MayKeep(int minutes) const
    {
        return FSummary.LongestGaps.size() < 3 || FSummary.LongestGaps.back().Minutes < minutes;
    }
    void Keep(const THistorySummary::TGap& gap)
    {
        std::vector<THistorySummary::TGap>& gaps = FSummary.LongestGaps;
        auto at = gaps.end();
        while (at != gaps.begin() && (at - 1)->Minutes < gap.Minutes)
            --at;
        if (at - gaps.begin() < 3) {
            gaps.insert(at, gap);
            gaps.resize(std::min<std::size_t>(gaps.size(), 3));
        }
    }

    THistorySummary FSummary;
    THistorySummary::TGap FRun;
    int FRunWeekdays = 0, FLastSaved = 0;
};

} // namespace

THistorySummary SummarizeHistory(const THistory& history, std::size_t code)
{
    TSummaryBuilder summary;
    const TFigureStore::TRow row = history.Row(code);
    for (std::size_t i = 0; i < history.Days.size(); ++i) {
        const int serial = history.FirstDay + static_cast<int>(i);
        if (history.Days[i].State == TCalendarState::Saved)
            summary.Saved(serial, row.Cell(i));
        else
            summary.Unsaved(serial);
    }
    return summary.Finish();
}

std::string FormatHistoryPage(const THistory& history)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                       "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
                       "<title>Dizevidezo history: "
        + EscapeHtml(history.Folder) + "</title><style>" + PageStyle + "</style></head><body>\n";
    page += "<h1>History of " + EscapeHtml(history.Folder) + "</h1>\n<p>" + IsoDate(history.FirstDay) + " to "
        + IsoDate(history.LastDay) + ", " + std::to_string(history.Codes().size()) + " instruments; made "
        + EscapeHtml(history.MadeAt) + ".</p>\n";
    page
        += "<p class=\"legend\"><span><i class=\"q4\"></i> saved, complete</span><span><i class=\"q3\"></i> 95 %</span>"
           "<span><i class=\"q2\"></i> 80 %</span><span><i class=\"q1\"></i> 50 %</span>"
           "<span><i class=\"q0\"></i> less</span><span><i class=\"qm\"></i> saved, not measured</span>"
           "<span><i class=\"na\"></i> no archive</span><span><i class=\"fl\"></i> failed</span>"
           "<span><i class=\"nf\"></i> not fetched</span><span><i class=\"nf r\"></i> done by this run</span></p>\n"
           "<p>Complete means a quote for every minute the market was open: Sunday 23:00 to Friday 23:00 "
           "on the service's clock. A spike is a one-minute move of more than "
        + std::to_string(SpikeFactor) + " times the day's median move that the next minute takes back.</p>\n"
        + "<noscript><p class=\"bad\">The calendars need the page's own script; the tables below do "
          "not.</p></noscript>\n";

    // The calendars' data, and each instrument's parts of it: their room is kept from one
    // instrument to the next, not made anew for each.
    std::string data, states, minutes, reasons;
    // Room for the calendars' data, which becomes the whole page, made once: strings that grew by
    // doubling would write each of their larger copies into fresh memory, and so would a copy of
    // the data into the page. A day takes a letter, and when measured its minutes and a comma;
    // room that stays unused is never written.
    const std::size_t pairCount = history.Codes().size();
    page.reserve(page.size() + pairCount * 4096);
    data.reserve(page.capacity() + pairCount * (history.Days.size() * 8 + 256)
        + std::char_traits<char>::length(PageScript) + 64);
    const TCalendarDate first = DecodeDate(history.FirstDay);
    data += "var D={y:" + std::to_string(first.Year) + ",m:" + std::to_string(first.Month)
        + ",d:" + std::to_string(first.Day) + ",pairs:[";

    for (std::size_t n = 0; n < history.Codes().size(); ++n) {
        const std::string code = EscapeHtml(history.Codes()[n]);
        // In one pass over the days: the summary, the first findings of each kind by day and
        // time, and the calendar's data: one letter a day (lower case: done by this run), the
        // minutes of the measured saved days in order, and the reasons of the failed days by index.
        TSummaryBuilder summarizing;
        std::array<int, FindingKindCount> listed {};
        std::string list;
        // Written in place, into room for the longest they can be: a letter a day, and for
        // each a number and its comma.
        const std::size_t dayCount = history.Days.size();
        states.resize(dayCount);
        minutes.resize(dayCount * (std::numeric_limits<int>::digits10 + 3));
        char* const minutesStart = minutes.data();
        char* minutesAt = minutesStart;
        reasons.clear();
        const TFigureStore::TRow row = history.Row(n);
        for (std::size_t i = 0; i < dayCount; ++i) {
            const TCalendarDay& day = history.Days[i];
            const std::optional<TFigureCell> figures
                = day.State == TCalendarState::Saved ? row.Cell(i) : std::optional<TFigureCell>();
            if (day.State == TCalendarState::Saved)
                summarizing.Saved(history.FirstDay + static_cast<int>(i), figures);
            else
                summarizing.Unsaved(history.FirstDay + static_cast<int>(i));
            for (std::size_t f = 0; figures && figures->Details && f < figures->Details->Findings.size(); ++f) {
                const TFinding& finding = figures->Details->Findings[f];
                if (listed[static_cast<std::size_t>(finding.Kind)]++ >= ListedFindings)
                    continue;
                const std::string iso = IsoDate(history.FirstDay + static_cast<int>(i));
                const std::string kind(FindingName(finding.Kind));
                list += "<li data-day=\"" + iso + "\" data-kind=\"" + kind + "\">" + iso + " " + Stamp(finding.Stamp)
                    + " " + kind + "</li>";
            }
            char letter = '-';
            switch (day.State) {
            case TCalendarState::Saved:
                letter = figures ? 'S' : 'U';
                if (figures) {
                    if (minutesAt != minutesStart)
                        *minutesAt++ = ',';
                    minutesAt
                        = std::to_chars(minutesAt, minutesAt + std::numeric_limits<int>::digits10 + 2, figures->Minutes)
                              .ptr;
                }
                break;
            case TCalendarState::NoArchive:
                letter = 'N';
                break;
            case TCalendarState::Failed:
                letter = 'F';
                reasons.append(reasons.empty() ? "" : ",").append(std::to_string(i) + ":" + JsString(day.Reason));
                break;
            case TCalendarState::NotFetched:
                break;
            }
            states[i] = day.ThisRun && letter != '-' ? static_cast<char>(letter - 'A' + 'a') : letter;
        }
        minutes.resize(static_cast<std::size_t>(minutesAt - minutesStart));
        const THistorySummary summary = summarizing.Finish();
        int findingTotal = 0;
        for (const int c : summary.Counts)
            findingTotal += c;

        page += "<section class=\"pair\" data-pair=\"" + code + "\"><h2>" + code + "</h2>\n<table class=\"sum\">";
        page += "<tr><th>saved</th><td>" + Number(summary.DaysSaved) + " days"
            + (summary.FirstSaved ? ", " + IsoDate(*summary.FirstSaved) + " to " + IsoDate(*summary.LastSaved)
                                  : std::string())
            + "</td></tr>";
        page += "<tr><th>weekdays missing</th><td>" + Number(summary.WeekdaysMissing) + "</td></tr>";
        page += "<tr><th>minutes missing</th><td>" + Number(summary.MinutesMissing) + " in trading hours"
            + (summary.DaysNotMeasured > 0 ? " (" + Number(summary.DaysNotMeasured) + " days not measured)"
                                           : std::string())
            + "</td></tr>";
        page += "<tr><th>longest gaps</th><td>";
        if (summary.LongestGaps.empty())
            page += "none";
        for (std::size_t g = 0; g < summary.LongestGaps.size(); ++g) {
            const THistorySummary::TGap& gap = summary.LongestGaps[g];
            page.append(g > 0 ? "; " : "");
            page += IsoDate(gap.FirstDay);
            if (gap.FirstMinute > 0)
                page.append(" ").append(MinuteStart(gap.FirstMinute)).append(" to ").append(MinuteEnd(gap.LastMinute));
            else
                page.append(" to ").append(IsoDate(gap.LastDay));
            page.append(" (").append(Number(gap.Minutes)).append(" min)");
        }
        page += "</td></tr>";
        page += "<tr><th>findings</th><td class=\"" + std::string(findingTotal > 0 ? "bad" : "ok") + "\">";
        if (findingTotal == 0)
            page += "none";
        for (int k = 0, named = 0; k < FindingKindCount; ++k) {
            const int c = summary.Counts[static_cast<std::size_t>(k)];
            if (c == 0)
                continue;
            page.append(named++ > 0 ? ", " : "");
            page += std::string(FindingName(static_cast<TFindingKind>(k))) + " " + Number(c);
        }
        page += "</td></tr></table>\n";

        page += "<div class=\"cal\" id=\"cal-" + code + "\"></div>\n";
        if (!list.empty())
            page += "<details><summary>first findings of each kind</summary><ul class=\"find\">" + list
                + "</ul></details>\n";
        page += "</section>\n";

        data.append(n > 0 ? "," : "").append("{code:").append(JsString(history.Codes()[n])).append(",s:\"");
        data.append(states).append("\",m:[").append(minutes).append("],r:{").append(reasons).append("}}");
    }
    data += "]};";
    data.insert(0, page.append("<script>"));
    data.append(PageScript).append("</script>\n</body></html>\n");
    return data;
}

} // namespace Vlt
