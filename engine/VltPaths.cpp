#include "VltPaths.h"

#include <QCoreApplication>

namespace Vlt {

std::filesystem::path ExeDir()
{
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

std::filesystem::path GetIniFileName() { return ExeDir() / IniFileName; }

std::filesystem::path DefaultSaveDir() { return ExeDir() / "Data"; }

std::filesystem::path DefaultScratchDir() { return ExeDir() / "Temp"; }

} // namespace Vlt
