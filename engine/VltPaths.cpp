#include "VltPaths.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <unistd.h>

namespace Vlt {

namespace {

std::filesystem::path StandardPath(QStandardPaths::StandardLocation location)
{
    return std::filesystem::path(QStandardPaths::writableLocation(location).toStdString());
}

} // namespace

std::filesystem::path ExeDir()
{
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

bool IsInstalledDir(const std::filesystem::path& exeDir)
{
    const std::filesystem::path dir = exeDir.lexically_normal();
    auto part = dir.begin();
    if (dir.is_absolute() && part != dir.end() && ++part != dir.end() && (*part == "usr" || *part == "opt"))
        return true;
    // access() also refuses root on a read-only mount or an immutable folder.
    return ::access(dir.c_str(), W_OK) != 0;
}

TVltLocations LocationsFor(const std::filesystem::path& exeDir)
{
    if (!IsInstalledDir(exeDir))
        return { exeDir / IniFileName, exeDir / "Temp", exeDir / "Data" };
    return { StandardPath(QStandardPaths::GenericConfigLocation) / "dizevidezo" / IniFileName,
        StandardPath(QStandardPaths::GenericCacheLocation) / "dizevidezo" / "Temp",
        StandardPath(QStandardPaths::HomeLocation) / "Dizevidezo" / "Data" };
}

std::filesystem::path GetIniFileName() { return LocationsFor(ExeDir()).IniFile; }

std::filesystem::path DefaultSaveDir() { return LocationsFor(ExeDir()).SaveDir; }

std::filesystem::path DefaultScratchDir() { return LocationsFor(ExeDir()).ScratchDir; }

} // namespace Vlt
