// SPDX-License-Identifier: MIT
#include "FuzzSupport.h"

#include "VltText.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace VltFuzz {

namespace {

// Gives the harnesses one scratch folder per process, whole-file reads and writes, and two scans
// that cut raw text into lines and character starts. FScratch is the only shared state: empty
// until ScratchFolder makes the folder, then read by RemoveScratch at exit. Trouble with a file or
// the folder ends in Fail, which does not return, so callers need no error path.
std::filesystem::path FScratch;

void RemoveScratch()
{
    // With an error_code a failed removal is ignored; an exception leaving an atexit handler would
    // terminate the program.
    std::error_code ec;
    if (!FScratch.empty())
        std::filesystem::remove_all(FScratch, ec);
}

} // namespace

const std::filesystem::path& ScratchFolder()
{
    if (FScratch.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dz-fuzz-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs this writable copy.
        if (!::mkdtemp(tmpl.data()))
            Fail("cannot make the scratch folder");
        FScratch = tmpl;
        std::atexit(RemoveScratch);
    }
    return FScratch;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot open a file the harness reads");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also sees errors of the last write.
    out.close();
    if (!out)
        Fail("cannot write a file the harness needs");
}

void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::fflush(stderr);
    // abort skips atexit handlers, so the scratch folder stays behind after a broken property.
    std::abort();
}

std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one end, but LF CR is two: "a\n\rb" gives "a", "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::vector<bool> CharacterStarts(std::string_view text)
{
    std::vector<bool> starts(text.size() + 1, false);
    std::size_t i = 0;
    while (i < text.size()) {
        starts[i] = true;
        i += Vlt::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    }
    starts[text.size()] = true;
    return starts;
}

} // namespace VltFuzz
