// SPDX-License-Identifier: MIT
#pragma once
// Unpacking a day's archive: into a folder, and its day file straight into memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Nothing larger is unpacked from one archive, in all: a day file is a few MB, and a bigger claim
// is a broken or hostile archive.
inline constexpr std::uint64_t MaxExtractedBytes = std::uint64_t(256) << 20;

// Extracts every entry of the archive below `destFolder`, recreating stored folders ("/" or "\"
// between them). A file that already exists is never replaced. A damaged or non-ZIP file
// extracts nothing and raises nothing; so does an archive whose entries overlap or that would
// unpack to more than MaxExtractedBytes. Entries that would land outside `destFolder` (absolute
// names, "..", links) and entries whose data fails its check are left out. Always returns true;
// raises EArchiver for a format other than ZIP.
bool ExtractArchive(
    const std::filesystem::path& archivePath, const std::filesystem::path& destFolder, TArchiverType format);

// Reads an archive file whole, not through a symbolic link; false when it is not a plain file,
// cannot be read, or is larger than any archive worth reading.
bool ReadArchiveFile(const std::filesystem::path& path, std::string& bytes);

// A ZIP archive held in memory, its directory read and checked once.
class TZipImage
{
public:
    // `image` must outlive the object.
    explicit TZipImage(std::string_view image);
    ~TZipImage();
    TZipImage(const TZipImage&) = delete;
    TZipImage& operator=(const TZipImage&) = delete;

    // The bytes start as a ZIP archive does.
    bool LooksLikeZip() const noexcept;
    // The whole archive is there and sound: its directory parses, every entry's data lies inside
    // the file, no two entries overlap, and all of them unpack to at most MaxExtractedBytes.
    bool IsIntact() const noexcept;
    // True when the archive holds the file `name` at its top level (as extraction would write it).
    bool HasFile(std::string_view name) const;
    // The bytes of the top-level file `name`, checked against its size and CRC; false when the
    // archive is not intact, holds no such file, or its data is damaged.
    bool ReadFile(std::string_view name, std::string& bytes);
    // Extracts every entry but the top-level file `except` below `destFolder`, under the rules of
    // ExtractArchive; nothing at all when the archive is not intact.
    void ExtractAllBut(const std::filesystem::path& destFolder, std::string_view except);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace Vlt
