// SPDX-License-Identifier: MIT
#include "VltPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace Vlt {

namespace {

std::filesystem::path HomeDir()
{
    return std::filesystem::path(QDir::homePath().toStdString());
}

// An XDG base folder: the variable's value when it is an absolute path, else the default below
// the home folder (the base-directory rules say to ignore a relative value).
std::filesystem::path XdgDir(const char* variable, const char* homeDefault)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/')
        return std::filesystem::path(value);
    return HomeDir() / homeDefault;
}

// True when `dir` is `base` or below it, `base` taken as written and with its links resolved
// (the executable's folder comes with them resolved).
bool IsBelow(const std::filesystem::path& dir, const std::filesystem::path& base)
{
    const auto below = [d = dir.lexically_normal()](const std::filesystem::path& b) {
        return std::mismatch(b.begin(), b.end(), d.begin(), d.end()).first == b.end();
    };
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(base, error);
    return below(base.lexically_normal()) || (!error && below(resolved));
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
    // ~/.local is the user's own install prefix (~/.local/bin, ~/.local/share).
    const std::filesystem::path home = HomeDir();
    if (home.is_absolute() && home.lexically_normal() != "/" && IsBelow(dir, home / ".local"))
        return true;
    // access() also refuses root on a read-only mount or an immutable folder.
    return ::access(dir.c_str(), W_OK) != 0;
}

TVltLocations LocationsFor(const std::filesystem::path& exeDir)
{
    if (!IsInstalledDir(exeDir))
        return { exeDir / IniFileName, exeDir / "Temp", exeDir / "Data" };
    return { XdgDir("XDG_CONFIG_HOME", ".config") / "dizevidezo" / IniFileName,
        XdgDir("XDG_CACHE_HOME", ".cache") / "dizevidezo" / "Temp", HomeDir() / "Dizevidezo" / "Data" };
}

std::filesystem::path BrowseStartDir(const std::filesystem::path& exeDir, const std::filesystem::path& saveDir)
{
    if (!IsInstalledDir(exeDir))
        return exeDir;
    std::error_code error;
    if (!saveDir.empty() && std::filesystem::is_directory(saveDir, error)) {
        const std::filesystem::path dir = std::filesystem::absolute(saveDir, error).lexically_normal();
        return dir.has_filename() || dir == dir.root_path() ? dir : dir.parent_path();
    }
    return HomeDir();
}

std::filesystem::path GetIniFileName()
{
    return LocationsFor(ExeDir()).IniFile;
}

std::filesystem::path DefaultSaveDir()
{
    return LocationsFor(ExeDir()).SaveDir;
}

std::filesystem::path DefaultScratchDir()
{
    return LocationsFor(ExeDir()).ScratchDir;
}

} // namespace Vlt
