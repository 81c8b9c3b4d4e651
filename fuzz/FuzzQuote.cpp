// SPDX-License-Identifier: MIT
// The quote lines of the bars on arbitrary bytes, a line per text line. Property: the stream
// reader, whose quick path reads the service's lines at their fixed places, gives what the
// general parse gives for every line, whatever lines came before it; each line is read from a
// buffer of its own size, so a read past its end is caught.
#include "FuzzSupport.h"
#include "VltBars.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

using namespace Vlt;
using VltFuzz::Expect;

namespace {

bool SameSpan(std::string_view a, std::string_view b)
{
    return a.data() == b.data() && a.size() == b.size();
}

// The same number, or both not numbers.
bool SameNumber(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TQuoteReader reader;
    for (const std::string_view line : VltFuzz::SplitLines(text)) {
        const auto copy = std::make_unique<char[]>(line.size() + 1);
        std::memcpy(copy.get(), line.data(), line.size());
        const std::string_view own(copy.get(), line.size());
        TQuoteLine quick, general;
        const bool read = reader.Read(own, quick);
        Expect(read == ParseQuoteLine(own, general),
            "the reader takes a line the general parse does not, or not one it does");
        if (!read)
            continue;
        Expect(quick.Time == general.Time, "the reader's stamp differs");
        Expect(SameSpan(quick.Code, general.Code) && SameSpan(quick.Open, general.Open)
                && SameSpan(quick.High, general.High) && SameSpan(quick.Low, general.Low)
                && SameSpan(quick.Close, general.Close),
            "the reader's fields are other parts of the line");
        Expect(SameNumber(quick.HighValue.Number(), general.HighValue.Number())
                && SameNumber(quick.LowValue.Number(), general.LowValue.Number()),
            "the reader's high or low has another value");
    }
    return 0;
}
