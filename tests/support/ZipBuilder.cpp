#include "ZipBuilder.h"

#include "TestSupport.h"

namespace VltTest {

std::string MakeZip(const std::vector<TZipEntry>&) { return {}; }

void WriteZip(const std::filesystem::path& path, const std::vector<TZipEntry>& entries)
{
    WriteFile(path, MakeZip(entries));
}

} // namespace VltTest
