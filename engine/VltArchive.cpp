// SPDX-License-Identifier: MIT
#include "VltArchive.h"

#include "VltFile.h"
#include "VltSysCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <iterator>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace Vlt {

namespace {

const char* FormatName(TArchiverType format)
{
    static constexpr const char* Names[] = { "atLha", "atZip", "atCab", "atArj", "atTar", "atTgz", "atBZ2", "atRar",
        "atBga", "atYz1", "atNone", "atAutoDetect" };
    const auto index = static_cast<std::size_t>(format);
    return index < std::size(Names) ? Names[index] : "unknown";
}

struct TZipCloser
{
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct TZipFileCloser
{
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
struct TDecompressorFree
{
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

using TZip = std::unique_ptr<zip_t, TZipCloser>;
using TZipFile = std::unique_ptr<zip_file_t, TZipFileCloser>;
using TDecompressor = std::unique_ptr<libdeflate_decompressor, TDecompressorFree>;

// Reads exactly `size` bytes from an open entry.
bool ReadExactly(zip_file_t* file, unsigned char* data, zip_uint64_t size)
{
    zip_uint64_t done = 0;
    while (done < size) {
        const zip_int64_t n = zip_fread(file, data + done, size - done);
        if (n <= 0)
            return false;
        done += static_cast<zip_uint64_t>(n);
    }
    return true;
}

// The folder components of an entry name, or false when the name is not safe to unpack: absolute
// (also in DOS form), or climbing out with "..". Both "/" and "\" separate folders, as Windows
// zip tools write either; empty and "." components are dropped; the name is otherwise kept byte
// for byte.
bool SplitEntryName(std::string_view name, std::vector<std::string>& parts)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':'
        && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\')
            continue;
        if (name.substr(start, i - start) == "..")
            return false;
        start = i + 1;
    }
    parts.clear();
    start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\')
            continue;
        const std::string_view part = name.substr(start, i - start);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = i + 1;
    }
    return true;
}

// Opens (creating when missing) the folder `parts[0..count)` below `root`, one component at a
// time. A component that is a symbolic link or not a folder is refused, so nothing is ever
// reached through a link below the destination.
TFd OpenFolder(int root, const std::vector<std::string>& parts, std::size_t count)
{
    TFd current;
    int at = root;
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(at, parts[i].c_str(), 0777) != 0 && errno != EEXIST)
            return TFd();
        TFd next(::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0)
            return TFd();
        current = std::move(next);
        at = current.Get();
    }
    if (current.Get() < 0)
        current = TFd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    return current;
}

// One entry of the central directory, with where its data lies in the archive.
struct TEntry
{
    std::string_view Name; // raw bytes
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint8_t MadeBy = 0; // the system that wrote the entry (ZIP_OPSYS_*)
    std::uint32_t Crc = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t Size = 0;
    std::uint64_t HeaderOffset = 0; // its local header
    std::uint64_t DataOffset = 0;
};

std::uint16_t Le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Le64(const unsigned char* p)
{
    return std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32;
}

// Reads and checks the central directory: every record inside the file, every local header where
// its entry says, every entry's data before the directory, no two entries sharing bytes, and all
// of them together unpacking to at most MaxExtractedBytes.
bool ReadDirectory(std::string_view image, std::vector<TEntry>& entries)
{
    const auto* data = reinterpret_cast<const unsigned char*>(image.data());
    const std::uint64_t size = image.size();
    if (size < 22)
        return false;
    // The end record stands in the last 22 + 65535 bytes (its comment may take up to 65535).
    std::uint64_t end = size - 22;
    const std::uint64_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
    for (;; --end) {
        if (Le32(data + end) == 0x06054b50 && end + 22 + Le16(data + end + 20) == size)
            break;
        if (end == lowest)
            return false;
    }
    const unsigned char* eocd = data + end;
    if (Le16(eocd + 4) != 0 || Le16(eocd + 6) != 0)
        return false; // spanned archives are not ours
    std::uint64_t count = Le16(eocd + 10);
    std::uint64_t directorySize = Le32(eocd + 12);
    std::uint64_t directoryOffset = Le32(eocd + 16);
    std::uint64_t directoryEnd = end;
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        if (end < 20 || Le32(data + end - 20) != 0x07064b50)
            return false;
        const std::uint64_t record = Le64(data + end - 20 + 8);
        if (record > end - 20 || end - 20 - record < 56 || Le32(data + record) != 0x06064b50)
            return false;
        count = Le64(data + record + 32);
        directorySize = Le64(data + record + 40);
        directoryOffset = Le64(data + record + 48);
        directoryEnd = record;
    }
    if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset || count > directorySize / 46)
        return false;

    entries.clear();
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t at = directoryOffset;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (directoryOffset + directorySize - at < 46 || Le32(data + at) != 0x02014b50)
            return false;
        const unsigned char* h = data + at;
        TEntry e;
        e.MadeBy = static_cast<std::uint8_t>(Le16(h + 4) >> 8);
        e.Flags = Le16(h + 8);
        e.Method = Le16(h + 10);
        e.Crc = Le32(h + 16);
        e.CompressedSize = Le32(h + 20);
        e.Size = Le32(h + 24);
        const std::uint16_t nameLength = Le16(h + 28), extraLength = Le16(h + 30), commentLength = Le16(h + 32);
        e.ExternalAttributes = Le32(h + 38);
        e.HeaderOffset = Le32(h + 42);
        const std::uint64_t recordLength = 46ull + nameLength + extraLength + commentLength;
        if (directoryOffset + directorySize - at < recordLength)
            return false;
        e.Name = std::string_view(reinterpret_cast<const char*>(h + 46), nameLength);
        // The 64-bit sizes, in this order, for the fields that say 0xFFFFFFFF.
        const unsigned char* extra = h + 46 + nameLength;
        for (std::uint64_t x = 0; x + 4 <= extraLength;) {
            const std::uint16_t id = Le16(extra + x), length = Le16(extra + x + 2);
            if (x + 4 + length > extraLength)
                return false;
            if (id == 0x0001) {
                const unsigned char* f = extra + x + 4;
                std::uint64_t left = length;
                for (std::uint64_t* field : { &e.Size, &e.CompressedSize, &e.HeaderOffset }) {
                    if (*field != 0xFFFFFFFF)
                        continue;
                    if (left < 8)
                        return false;
                    *field = Le64(f);
                    f += 8;
                    left -= 8;
                }
            }
            x += 4 + length;
        }
        if (e.HeaderOffset > directoryOffset || directoryOffset - e.HeaderOffset < 30
            || Le32(data + e.HeaderOffset) != 0x04034b50)
            return false;
        const unsigned char* local = data + e.HeaderOffset;
        e.DataOffset = e.HeaderOffset + 30 + Le16(local + 26) + Le16(local + 28);
        if (e.DataOffset > directoryOffset || e.CompressedSize > directoryOffset - e.DataOffset)
            return false;
        if (e.Size > MaxExtractedBytes - total)
            return false;
        total += e.Size;
        entries.push_back(e);
        at += recordLength;
    }

    // Entries that share bytes are a trick to unpack the same data many times over.
    std::vector<const TEntry*> byOffset;
    byOffset.reserve(entries.size());
    for (const TEntry& e : entries)
        byOffset.push_back(&e);
    std::sort(byOffset.begin(), byOffset.end(),
        [](const TEntry* a, const TEntry* b) { return a->HeaderOffset < b->HeaderOffset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i)
        if (byOffset[i]->HeaderOffset < byOffset[i - 1]->DataOffset + byOffset[i - 1]->CompressedSize)
            return false;
    return true;
}

} // namespace

struct TZipImage::TImpl
{
    std::string_view Image;
    std::vector<TEntry> Entries;
    bool Intact = false;
    TDecompressor Decompressor;
    TZip Archive; // libzip's view, opened only for an entry in a method of its own

    // What extraction would make of the entry: its folder parts, and whether it is a plain file
    // that may be unpacked at all.
    bool IsPlainFile(const TEntry& e, std::vector<std::string>& parts) const
    {
        if (!SplitEntryName(e.Name, parts) || parts.empty() || e.Name.back() == '/' || e.Name.back() == '\\')
            return false;
        if (e.MadeBy == ZIP_OPSYS_UNIX && ((e.ExternalAttributes >> 16) & S_IFMT) == S_IFLNK)
            return false; // links are never recreated: they could point anywhere
        return (e.Flags & 1) == 0; // no password is ever given
    }

    std::ptrdiff_t Find(std::string_view name) const
    {
        std::vector<std::string> parts;
        for (std::size_t i = 0; i < Entries.size(); ++i)
            if (IsPlainFile(Entries[i], parts) && parts.size() == 1 && parts[0] == name)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    // The entry's bytes, whole and checked against its size and CRC.
    bool Read(std::size_t index, std::string& bytes)
    {
        const TEntry& e = Entries[index];
        // A day file is megabytes, inflated day after day into the same buffers.
        ReserveLarge(bytes, static_cast<std::size_t>(e.Size));
        bytes.resize(static_cast<std::size_t>(e.Size));
        auto* out = reinterpret_cast<unsigned char*>(bytes.data());
        const unsigned char* in = reinterpret_cast<const unsigned char*>(Image.data()) + e.DataOffset;
        if (e.Method == ZIP_CM_STORE) {
            if (e.CompressedSize != e.Size)
                return false;
            std::copy(in, in + e.Size, out);
        } else if (e.Method == ZIP_CM_DEFLATE) {
            if (!Decompressor)
                Decompressor.reset(libdeflate_alloc_decompressor());
            if (!Decompressor)
                return false;
            // No size out-parameter: anything but exactly the declared size is an error.
            if (libdeflate_deflate_decompress(Decompressor.get(), in, static_cast<std::size_t>(e.CompressedSize), out,
                    static_cast<std::size_t>(e.Size), nullptr)
                != LIBDEFLATE_SUCCESS)
                return false;
        } else if (!ReadWithLibzip(index, out, e.Size)) {
            return false;
        }
        // ISA-L's CRC, the ZIP format's CRC-32, runs about three times as fast as libdeflate's here.
        return crc32_gzip_refl(0, out, static_cast<std::size_t>(e.Size)) == e.Crc;
    }

    // The methods other than stored and deflated, as far as libzip knows them.
    bool ReadWithLibzip(std::size_t index, unsigned char* out, std::uint64_t size)
    {
        if (!Archive) {
            zip_error_t error;
            zip_error_init(&error);
            zip_source_t* source = zip_source_buffer_create(Image.data(), Image.size(), 0, &error);
            if (source)
                Archive.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
            if (source && !Archive)
                zip_source_free(source);
            zip_error_fini(&error);
            if (!Archive)
                return false;
        }
        TZipFile file(zip_fopen_index(Archive.get(), index, 0));
        if (!file || !ReadExactly(file.get(), out, size))
            return false;
        // The read past the end must find the end: more data than declared is a broken entry.
        unsigned char extra = 0;
        return zip_fread(file.get(), &extra, 1) == 0;
    }

    void Extract(int destFd, std::size_t index)
    {
        const TEntry& e = Entries[index];
        std::vector<std::string> parts;
        if (!SplitEntryName(e.Name, parts) || parts.empty())
            return;
        if (e.Name.back() == '/' || e.Name.back() == '\\') {
            OpenFolder(destFd, parts, parts.size());
            return;
        }
        if (!IsPlainFile(e, parts))
            return;

        TFd folder = OpenFolder(destFd, parts, parts.size() - 1);
        if (folder.Get() < 0)
            return;
        const char* leaf = parts.back().c_str();
        // O_EXCL: a file that exists (or a link standing there) is never replaced, even one that
        // appeared a moment ago.
        TFd out(::openat(folder.Get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.Get() < 0)
            return;
        bool ok = false;
        try {
            std::string bytes;
            ok = Read(index, bytes) && WriteAll(out.Get(), bytes.data(), bytes.size());
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        ok = out.Close() && ok;
        if (!ok)
            ::unlinkat(folder.Get(), leaf, 0); // only the file created above
    }
};

TZipImage::TZipImage(std::string_view image)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Image = image;
    FImpl->Intact = ReadDirectory(image, FImpl->Entries);
    if (!FImpl->Intact)
        FImpl->Entries.clear();
}

TZipImage::~TZipImage() = default;

bool TZipImage::LooksLikeZip() const noexcept
{
    const std::string_view b = FImpl->Image;
    return b.size() >= 4 && b[0] == 'P' && b[1] == 'K'
        && ((b[2] == '\x03' && b[3] == '\x04') || (b[2] == '\x05' && b[3] == '\x06'));
}

bool TZipImage::IsIntact() const noexcept
{
    return FImpl->Intact;
}

bool TZipImage::HasFile(std::string_view name) const
{
    return FImpl->Find(name) >= 0;
}

bool TZipImage::ReadFile(std::string_view name, std::string& bytes)
{
    const std::ptrdiff_t index = FImpl->Find(name);
    if (index < 0)
        return false;
    if (!FImpl->Read(static_cast<std::size_t>(index), bytes)) {
        bytes.clear();
        return false;
    }
    return true;
}

void TZipImage::ExtractAllBut(const std::filesystem::path& destFolder, std::string_view except)
{
    if (!FImpl->Intact || FImpl->Entries.empty())
        return;
    const std::ptrdiff_t skip = except.empty() ? -1 : FImpl->Find(except);
    if (skip >= 0 && FImpl->Entries.size() == 1)
        return;
    const std::filesystem::path dest = destFolder.empty() ? std::filesystem::path(".") : destFolder;
    TFd destFd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destFd.Get() < 0 && errno == ENOENT && ForceDirectories(dest))
        destFd = TFd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destFd.Get() < 0)
        return;
    for (std::size_t i = 0; i < FImpl->Entries.size(); ++i)
        if (static_cast<std::ptrdiff_t>(i) != skip)
            FImpl->Extract(destFd.Get(), i);
}

bool ReadArchiveFile(const std::filesystem::path& path, std::string& bytes)
{
    TFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st
    {
    };
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // An archive that could unpack to no more than the cap is never much larger than it.
    if (static_cast<std::uint64_t>(st.st_size) > MaxExtractedBytes + (std::uint64_t(16) << 20))
        return false;
    ReserveLarge(bytes, static_cast<std::size_t>(st.st_size));
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ExtractArchive(
    const std::filesystem::path& archivePath, const std::filesystem::path& destFolder, TArchiverType format)
{
    if (format != TArchiverType::atZip)
        throw EArchiver(std::string("unsupported archive format ") + FormatName(format) + " ("
            + std::to_string(static_cast<int>(format)) + "): only ZIP archives can be extracted");

    // A missing, empty, foreign or damaged file extracts nothing and raises nothing.
    std::string image;
    try {
        if (!ReadArchiveFile(archivePath, image))
            return true;
    } catch (const std::bad_alloc&) {
        return true;
    }
    TZipImage(image).ExtractAllBut(destFolder, {});
    return true;
}

} // namespace Vlt
