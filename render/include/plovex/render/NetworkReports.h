#pragma once
// What the renderer says about a patch's networks before the first sample:
// a warning for each one the stability check finds unsafe, and, for
// `plovex info --modes`, the lowest modal frequencies of each.

#include <plovex/render/Patch.h>
#include <plovex/render/Program.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace plovex::render {

// Adds a warning to `patch`, at the statement, for every network that the
// check finds unstable.  Call before the tables move to the engine.
void checkNetworks(Patch& patch, const std::vector<Program>& programs);

// The modes of every network that can be analysed, lowest first, at most
// `count` each.
std::string modesReport(const Patch& patch, const std::vector<Program>& programs, int count = 8);

// plovex info --modes PATCH: loads and checks the patch with the module and
// prints the report to `out`; mistakes go to `err`.  Exit status as render.
int printModes(const std::filesystem::path& patch, const std::filesystem::path& module, std::FILE* out, std::FILE* err);

}  // namespace plovex::render
