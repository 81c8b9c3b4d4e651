#include "VltBars.h"

namespace Vlt {

struct TOhlcBuilder::TImpl
{
};

TOhlcBuilder::TOhlcBuilder(std::string_view, int)
    : FImpl(std::make_unique<TImpl>())
{
}

TOhlcBuilder::~TOhlcBuilder() = default;

void TOhlcBuilder::Add(std::string_view, std::string&) {}

void TOhlcBuilder::Finish(std::string&) {}

} // namespace Vlt
