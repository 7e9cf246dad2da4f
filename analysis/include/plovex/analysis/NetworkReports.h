#pragma once
// What is said about a patch's networks before the first sample:
// a warning for each one the stability check finds unsafe, and, for
// `plovex info --modes`, the lowest modal frequencies of each.

#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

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

}  // namespace plovex::render
