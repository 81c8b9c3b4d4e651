// SPDX-License-Identifier: MIT
// Archive extraction on arbitrary bytes as the archive. Properties: it returns true and raises
// nothing; nothing appears outside the destination (the folders above it hold a planted link
// out and a file named like a day file, neither of which may change); no link is created.
#include "FuzzSupport.h"
#include "VltArchive.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

using namespace Vlt;
using VltFuzz::Expect;

namespace {

namespace fs = std::filesystem;

const std::string_view Original = "kept as it was\r\n";

struct TSandbox
{
    TSandbox()
        : Root(VltFuzz::ScratchFolder())
        , Archive(Root / "in.zip")
        , Outside(Root / "outside")
        , Dest(Root / "a" / "b" / "dest")
    {
        fs::create_directory(Outside);
    }
    fs::path Root;
    fs::path Archive;
    fs::path Outside;
    fs::path Dest;
};

// Every entry of the sandbox is the archive, a folder on the way to the destination, the planted
// link and file, or below the destination, and no link was made by the extraction.
void ExpectNothingOutside(const TSandbox& box)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(box.Root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        const fs::path rel = p.lexically_relative(box.Dest);
        const bool below = !rel.empty() && *rel.begin() != "..";
        if (p == box.Archive || p == box.Outside || p == box.Root / "a" || p == box.Root / "a" / "b"
            || p == box.Dest / "lnk" || p == box.Dest / "030111.txt") {
            if (p == box.Dest / "lnk")
                it.disable_recursion_pending();
            continue;
        }
        Expect(below, "nothing is written outside the destination");
        Expect(!fs::is_symlink(it->symlink_status()), "no link is created");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TSandbox box;
    std::error_code ec;
    fs::remove_all(box.Root / "a", ec);
    fs::create_directories(box.Dest);
    // A link below the destination that leads out of it, and a file that must never be replaced.
    fs::create_directory_symlink("../../../outside", box.Dest / "lnk");
    VltFuzz::WriteFile(box.Dest / "030111.txt", Original);
    VltFuzz::WriteFile(box.Archive, std::string_view(reinterpret_cast<const char*>(data), size));

    Expect(ExtractArchive(box.Archive, box.Dest / "", TArchiverType::atZip), "extraction returns true");
    ExpectNothingOutside(box);
    Expect(fs::is_empty(box.Outside), "nothing is written through a link");
    Expect(VltFuzz::ReadFile(box.Dest / "030111.txt") == Original, "an existing file is never replaced");
    Expect(fs::is_symlink(box.Dest / "lnk"), "an existing link is never replaced");

    static bool refusedOthers = false;
    if (!refusedOthers) {
        refusedOthers = true;
        bool raised = false;
        try {
            ExtractArchive(box.Archive, box.Dest, TArchiverType::atLha);
        } catch (const EArchiver&) {
            raised = true;
        }
        Expect(raised, "a format other than ZIP raises EArchiver");
    }
    return 0;
}
