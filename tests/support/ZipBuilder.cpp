// SPDX-License-Identifier: MIT
#include "ZipBuilder.h"

#include "TestSupport.h"

#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <zip.h>

namespace VltTest {

namespace {

// Builds an archive in a growing libzip memory buffer, then reads the finished bytes back out of
// that buffer. The buffer is reference counted: the archive holds one reference and the unique_ptr
// with this deleter another, so the bytes outlive zip_close. Errors end in one of the two Fail
// overloads, chosen by whether an open archive has to be discarded. WriteZip passes the result on
// to WriteFile.
struct TSourceFree
{
    void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};

[[noreturn]] void Fail(const std::string& what, zip_error_t* error)
{
    throw std::runtime_error("MakeZip: " + what + ": " + zip_error_strerror(error));
}

[[noreturn]] void Fail(const std::string& what, zip_t* archive)
{
    // The message is copied first because its text belongs to the archive, which zip_discard frees
    // along with the archive's reference to the buffer.
    const std::string message = "MakeZip: " + what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error(message);
}

} // namespace

std::string MakeZip(const std::vector<TZipEntry>& entries)
{
    // The result is a bare end-of-central-directory record: a 4-byte signature and 18 zero bytes,
    // 22 in all.
    if (entries.empty()) // libzip writes nothing at all for an archive without entries
        return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, TSourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        Fail("cannot create buffer", &error);
    // Only a successful open takes over a reference; on failure the unique_ptr still holds the
    // sole one and frees it.
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (!archive)
        Fail("cannot open buffer", &error);
    zip_source_keep(buffer.get()); // the archive takes one reference, the bytes are read after zip_close

    for (const TZipEntry& entry : entries) {
        // "docs/" without data becomes a folder entry, while "a.txt" without data is an empty
        // file.
        const bool folder = !entry.Symlink && entry.Data.empty() && !entry.Name.empty() && entry.Name.back() == '/';
        zip_int64_t index = -1;
        if (folder) {
            index = zip_dir_add(archive, entry.Name.c_str(), 0);
        } else {
            // The entry's data stays alive in `entries` until zip_close has written it.
            zip_source_t* data = zip_source_buffer(archive, entry.Data.data(), entry.Data.size(), 0);
            if (!data)
                Fail("cannot wrap data of " + entry.Name, archive);
            index = zip_file_add(archive, entry.Name.c_str(), data, 0);
            // zip_file_add takes over the source only when it succeeds, so after a failure it is
            // freed here, before Fail discards the archive.
            if (index < 0)
                zip_source_free(data);
        }
        if (index < 0)
            Fail("cannot add " + entry.Name, archive);
        const auto at = static_cast<zip_uint64_t>(index);
        // A folder has no data to compress. A link's target is stored as plain bytes even if
        // Stored is false.
        if (!folder
            && zip_set_file_compression(archive, at, entry.Stored || entry.Symlink ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0)
                != 0)
            Fail("cannot set compression of " + entry.Name, archive);
        // The Unix mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777 is
        // 0xA1FF, giving 0xA1FF0000.
        if (entry.Symlink
            && zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFLNK | 0777) << 16)
                != 0)
            Fail("cannot mark " + entry.Name + " as a link", archive);
    }
    // The entries are written out here. Success frees the archive, so later errors go through the
    // buffer's own error; a failed close leaves it open for Fail to discard.
    if (zip_close(archive) != 0)
        Fail("cannot write archive", archive);

    if (zip_source_open(buffer.get()) != 0)
        Fail("cannot reopen buffer", zip_source_error(buffer.get()));
    std::string bytes;
    char chunk[65536];
    for (;;) {
        // A read may return less than a full chunk; 0 marks the end and a negative value an error.
        const zip_int64_t n = zip_source_read(buffer.get(), chunk, sizeof chunk);
        if (n < 0) {
            zip_source_close(buffer.get());
            Fail("cannot read buffer", zip_source_error(buffer.get()));
        }
        if (n == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    zip_source_close(buffer.get());
    return bytes;
}

void WriteZip(const std::filesystem::path& path, const std::vector<TZipEntry>& entries)
{
    WriteFile(path, MakeZip(entries));
}

} // namespace VltTest
