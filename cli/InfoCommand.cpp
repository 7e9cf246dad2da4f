// plovex info [MODULE]: loads a module into an engine and lists every opcode
// row it registered.

#include "Commands.h"

#include <plovex/engine/Engine.h>
#include <plovex/render/Renderer.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>

namespace plovex::cli {
namespace {

std::string passNames(unsigned thread) {
  std::string names;
  const std::pair<unsigned, const char*> passes[] = {
      {PLOVEX_PASS_INIT, "init"}, {PLOVEX_PASS_CONTROL, "control"}, {PLOVEX_PASS_AUDIO, "audio"}};
  for (const auto& [bit, name] : passes) {
    if ((thread & bit) == 0) continue;
    if (!names.empty()) names += '+';
    names += name;
  }
  return names.empty() ? "none" : names;
}

std::string typesOrDash(const char* types) {
  return types != nullptr && *types != '\0' ? types : "-";
}

int runInfo(const std::filesystem::path& module) {
  try {
    Engine engine;
    engine.loadModule(module);
    fmt::print("module {}\n", module.string());
    fmt::print("{:<12} {:<8} {:<20} {:>6}  {}\n", "opcode", "outputs", "inputs", "record", "passes");
    for (const OENTRY& row : engine.opcodes())
      fmt::print("{:<12} {:<8} {:<20} {:>6}  {}\n", row.opname, typesOrDash(row.outypes),
                 typesOrDash(row.intypes), row.dsblksiz, passNames(row.thread));
    return 0;
  } catch (const std::exception& e) {
    // A module that cannot be loaded is a mistake of the command line, as
    // it is for render.
    fmt::print(stderr, "plovex: {}\n", e.what());
    return render::kExitUsage;
  }
}

}  // namespace

void addInfoCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus) {
  CLI::App* info = app.add_subcommand("info", "List the opcodes a module registers");
  auto module = std::make_shared<std::string>();
  auto named = std::make_shared<std::string>();
  info->add_option("module", *module, "The module file (default: libscansyn.so beside plovex)");
  info->add_option("--module", *named, "The module file, as with render");
  info->callback([&global, &exitStatus, module, named] {
    exitStatus = runInfo(chooseModule(global, module->empty() ? *named : *module));
  });
}

}  // namespace plovex::cli
