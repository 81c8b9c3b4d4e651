#pragma once
// Unpacking a day's archive into a folder.

#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace Vlt {

// Archive formats, numbered as the rest of the program stores them.
enum class TArchiverType : std::uint8_t {
    atLha,
    atZip,
    atCab,
    atArj,
    atTar,
    atTgz,
    atBZ2,
    atRar,
    atBga,
    atYz1,
    atNone,
    atAutoDetect,
};

// An archive job that cannot be run at all, such as an unsupported format.
class EArchiver : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Extracts every entry of the archive below `destFolder`, recreating stored folders. A file that
// already exists is never replaced. A damaged or non-ZIP file extracts nothing and raises nothing;
// entries that would land outside `destFolder` (absolute names, "..", links) and entries whose data
// fails its check are left out. Always returns true; raises EArchiver for a format other than ZIP.
bool ExtractArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destFolder,
                    TArchiverType format);

} // namespace Vlt
