#include "VltArchive.h"

namespace Vlt {

bool ExtractArchive(const std::filesystem::path&, const std::filesystem::path&, TArchiverType format)
{
    if (format != TArchiverType::atZip)
        throw EArchiver("unsupported archive format");
    return true;
}

} // namespace Vlt
