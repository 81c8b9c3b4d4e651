// SPDX-License-Identifier: MIT
// dizevidezo-cli: the fetch run of the window from the command line, for scripts and cron.
#include "VltCliRun.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dizevidezo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DZ_VERSION));
    try {
        // The arguments as the shell passed them: paths are bytes, not necessarily UTF-8.
        return Vlt::RunCli(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dizevidezo-cli: %s\n", e.what());
        return 1;
    }
}
