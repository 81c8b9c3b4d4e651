#include "VltArchive.h"

#include "VltFile.h"

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <fcntl.h>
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

// Nothing larger is unpacked: a day file is a few MB, and a bigger claim is a broken or hostile archive.
constexpr zip_uint64_t MaxEntrySize = zip_uint64_t(256) << 20;

const char* FormatName(TArchiverType format)
{
    static constexpr const char* Names[] = {"atLha", "atZip", "atCab", "atArj", "atTar",  "atTgz",
                                            "atBZ2", "atRar", "atBga", "atYz1", "atNone", "atAutoDetect"};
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
// (also in DOS form), or climbing out with ".." between either kind of separator. Empty and "."
// components are dropped; the name is otherwise kept byte for byte.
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
        if (i < name.size() && name[i] != '/')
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

class TExtractor
{
public:
    TExtractor(zip_t* archive, int destFd, zip_uint64_t archiveSize)
        : FArchive(archive)
        , FDestFd(destFd)
        , FArchiveSize(archiveSize)
    {
    }

    void ExtractEntry(zip_uint64_t index)
    {
        const char* rawName = zip_get_name(FArchive, index, ZIP_FL_ENC_RAW);
        if (!rawName)
            return;
        const std::string_view name(rawName);
        std::vector<std::string> parts;
        if (!SplitEntryName(name, parts) || parts.empty())
            return;
        if (name.back() == '/') {
            OpenFolder(FDestFd, parts, parts.size());
            return;
        }

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(FArchive, index, 0, &opsys, &attributes) != 0)
            return;
        if (opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            return; // links are never recreated: they could point anywhere

        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(FArchive, index, 0, &st) != 0)
            return;
        const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        if ((st.valid & needed) != needed || st.size > MaxEntrySize || st.comp_size > FArchiveSize)
            return;
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return; // no password is ever given

        TFd folder = OpenFolder(FDestFd, parts, parts.size() - 1);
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
            std::unique_ptr<unsigned char[]> data;
            if (ReadEntry(index, st, data))
                ok = WriteAll(out.Get(), data.get(), static_cast<std::size_t>(st.size));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        ok = out.Close() && ok;
        if (!ok)
            ::unlinkat(folder.Get(), leaf, 0); // only the file created above
    }

private:
    // The entry's bytes, whole and checked against its size and CRC.
    bool ReadEntry(zip_uint64_t index, const zip_stat_t& st, std::unique_ptr<unsigned char[]>& data)
    {
        data = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(st.size));
        if (st.comp_method == ZIP_CM_DEFLATE) {
            // One read of the raw stream and one inflate call: much faster than libzip's own inflater.
            TZipFile file(zip_fopen_index(FArchive, index, ZIP_FL_COMPRESSED));
            if (!file)
                return false;
            auto packed = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(st.comp_size));
            if (!ReadExactly(file.get(), packed.get(), st.comp_size))
                return false;
            if (!FDecompressor)
                FDecompressor.reset(libdeflate_alloc_decompressor());
            if (!FDecompressor)
                return false;
            // No size out-parameter: anything but exactly the declared size is an error.
            if (libdeflate_deflate_decompress(FDecompressor.get(), packed.get(), static_cast<std::size_t>(st.comp_size),
                                              data.get(), static_cast<std::size_t>(st.size), nullptr)
                != LIBDEFLATE_SUCCESS)
                return false;
        } else {
            TZipFile file(zip_fopen_index(FArchive, index, 0));
            if (!file)
                return false;
            if (!ReadExactly(file.get(), data.get(), st.size))
                return false;
            // The read past the end must find the end: libzip checks its CRC there, and more data
            // than declared is a broken entry.
            unsigned char extra = 0;
            if (zip_fread(file.get(), &extra, 1) != 0)
                return false;
        }
        return libdeflate_crc32(0, data.get(), static_cast<std::size_t>(st.size)) == st.crc;
    }

    zip_t* FArchive;
    int FDestFd;
    zip_uint64_t FArchiveSize;
    TDecompressor FDecompressor;
};

} // namespace

bool ExtractArchive(const std::filesystem::path& archivePath, const std::filesystem::path& destFolder,
                    TArchiverType format)
{
    if (format != TArchiverType::atZip)
        throw EArchiver(std::string("unsupported archive format ") + FormatName(format) + " ("
                        + std::to_string(static_cast<int>(format)) + "): only ZIP archives can be extracted");

    // A missing, empty, foreign or damaged file extracts nothing and raises nothing.
    struct stat archiveStat {};
    if (::stat(archivePath.c_str(), &archiveStat) != 0 || !S_ISREG(archiveStat.st_mode) || archiveStat.st_size <= 0)
        return true;
    int error = 0;
    TZip archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &error));
    if (!archive)
        return true;

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0)
        return true;

    const std::filesystem::path dest = destFolder.empty() ? std::filesystem::path(".") : destFolder;
    TFd destFd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destFd.Get() < 0 && errno == ENOENT && ForceDirectories(dest))
        destFd = TFd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destFd.Get() < 0)
        return true;

    TExtractor extractor(archive.get(), destFd.Get(), static_cast<zip_uint64_t>(archiveStat.st_size));
    for (zip_int64_t i = 0; i < count; ++i)
        extractor.ExtractEntry(static_cast<zip_uint64_t>(i));
    return true;
}

} // namespace Vlt
