#include "TestSupport.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace VltTest {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path PathOf(const QTemporaryDir& dir) { return std::filesystem::path(dir.path().toStdString()); }

} // namespace VltTest
