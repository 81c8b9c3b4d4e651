// SPDX-License-Identifier: MIT
#pragma once
// Where the program keeps its files. A portable copy keeps them beside its executable; an
// installed one (see IsInstalledDir) in the user's XDG folders. The window and dizevidezo-cli
// both ask here, so they always agree.

#include <filesystem>
#include <string_view>

namespace Vlt {

// The quote service's data page, the default of the URL box.
inline constexpr std::string_view DefaultDataPageUrl
    = "http://www.forexite.com/free_forex_quotes/forex_history_arhiv.html";
// Base of the day archive addresses: base + yyyy + "/" + mm + "/" + ddmmyy + ".zip".
inline constexpr std::string_view DefaultBaseUrl = "http://www.forexite.com/free_forex_quotes/";
inline constexpr std::string_view IniFileName = "Varnolt.ini";

// The folder of the running executable (needs the application object).
std::filesystem::path ExeDir();

// True when a program in `exeDir` is an installed one: the folder cannot be written, or it is a
// system folder below /usr or /opt (so that root never writes into /usr/bin), or it is below
// $HOME/.local, the user's own install prefix.
bool IsInstalledDir(const std::filesystem::path& exeDir);

// The places of a program whose executable is in `exeDir`.
struct TVltLocations
{
    // The XDG variables count only when they hold an absolute path; else ~/.config and ~/.cache.
    std::filesystem::path IniFile; // portable: exeDir/Varnolt.ini; installed: $XDG_CONFIG_HOME/dizevidezo/Varnolt.ini
    std::filesystem::path ScratchDir; // portable: exeDir/Temp; installed: $XDG_CACHE_HOME/dizevidezo/Temp
    std::filesystem::path SaveDir; // portable: exeDir/Data; installed: ~/Dizevidezo/Data
};
TVltLocations LocationsFor(const std::filesystem::path& exeDir);

// The folder the Browse dialog opens on: a portable program's own folder; for an installed one
// the output folder `saveDir` when it is an existing folder, else the home folder.
std::filesystem::path BrowseStartDir(const std::filesystem::path& exeDir, const std::filesystem::path& saveDir);

// The settings file of the running program.
std::filesystem::path GetIniFileName();
// The default output root of the running program.
std::filesystem::path DefaultSaveDir();
// The scratch folder for extracted day files of the running program.
std::filesystem::path DefaultScratchDir();

} // namespace Vlt
