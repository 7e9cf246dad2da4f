#pragma once
// A patch made ready to run on an engine: loaded, every instrument parsed and
// checked against the engine's rows, every note checked against the fields
// its instrument reads.  Throws PatchError at the first mistake.

#include <plovex/patch/LiteralChecks.h>

#include <plovex/analysis/NetworkDrawing.h>

#include <plovex/engine/Engine.h>
#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace plovex::render {

struct PreparedPatch {
  Patch patch;
  std::vector<Program> programs;  // one per instrument, in file order
  // What the programs' literals name that the patch lacks: set by
  // setUpEngine, and shared by the load-time warnings and the run's reports.
  std::optional<LiteralFacts> literals;
};

// Checks the patch's instruments with the rows registered in `engine` (the
// engine's own and the loaded module's).
std::vector<Program> checkPatch(const Patch& patch, const Engine& engine);

// Registers the engine's own opcodes, loads the module, checks the patch
// with them (its literals too) and hands the engine the patch's tables and
// matrix files.  Throws PatchError or EngineError.
void setUpEngine(Engine& engine, PreparedPatch& prepared, const std::filesystem::path& module);

// Switches on the graph of every scanu and xscanu statement (their display
// input), so that a picture of the motion sees every network.  A graph only
// copies the positions: not a sample changes.  Call before notes are built.
void showEveryNetwork(PreparedPatch& prepared);

// The values of the engine's tables, where they are once the patch is set
// up, for drawing its networks.
TableValues tablesOf(Engine& engine);

}  // namespace plovex::render
