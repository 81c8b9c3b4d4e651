// SPDX-License-Identifier: MIT
#pragma once
// dizevidezo-cli's run: options, settings, the fetch and the report, as the program's main()
// calls it; in a library of its own so that tests run it in-process.

#include <string>
#include <vector>

namespace Vlt {

// Runs the tool with `arguments` (the program's name first), writing the report to standard
// output and progress and errors to standard error; returns the exit status. Needs a
// QCoreApplication.
int RunCli(const std::vector<std::string>& arguments);

} // namespace Vlt
