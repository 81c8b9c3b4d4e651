// SPDX-License-Identifier: MIT
#pragma once
// The day filter: a day file's text in, each wanted pair's lines of its first block out, handed
// to the run's line writer and into the pair's file. One pass over the text, eight bytes at a time.

#include "VltCsvSink.h"
#include "VltLineWriter.h"

#include <string_view>

namespace Vlt {

class TDayFilter
{
public:
    // Gives each pair whose file in `files` is live the lines of its first block in `text`,
    // exactly what a scan per pair from the first line would give, through `writer` into the
    // pair's buffer; and each of the run's other instruments (those of `files`) every line whose
    // first field is its code, a code not yet in the run joining it when the run takes every one.
    // A line ends at CR LF, LF or CR, and a NUL ends the text.
    void Run(std::string_view text, TDayFiles& files, TLineWriter& writer) const;
};

} // namespace Vlt
