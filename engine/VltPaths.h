#pragma once
// Where the program keeps its files: everything it owns stands beside the executable.

#include <filesystem>
#include <string_view>

namespace Vlt {

// The quote service's data page, the default of the URL box.
inline constexpr std::string_view DefaultDataPageUrl = "http://www.forexite.com/free_forex_quotes/forex_history_arhiv.html";
// Base of the day archive addresses: base + yyyy + "/" + mm + "/" + ddmmyy + ".zip".
inline constexpr std::string_view DefaultBaseUrl = "http://www.forexite.com/free_forex_quotes/";
inline constexpr std::string_view IniFileName = "Varnolt.ini";

// The folder of the running executable (needs the application object).
std::filesystem::path ExeDir();
// The settings file: the executable's folder + "Varnolt.ini".
std::filesystem::path GetIniFileName();
// The default output root: the executable's folder + "Data".
std::filesystem::path DefaultSaveDir();
// The scratch folder for extracted day files: the executable's folder + "Temp".
std::filesystem::path DefaultScratchDir();

} // namespace Vlt
