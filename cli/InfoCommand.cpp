// plovex info [MODULE] [OPCODE]: loads a module into an engine and lists
// every opcode row it registered with its arguments' names, or shows one
// opcode in full.

#include "Commands.h"
#include "OpcodeArguments.h"

#include <plovex/analysis/NetworkReports.h>
#include <plovex/engine/Engine.h>
#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/PreparedPatch.h>
#include <plovex/render/Renderer.h>

#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace plovex::cli {
namespace {

// Tests the three pass bits in table order and joins the names of those set with '+', so a row
// with the init and control bits gives "init+control". Other bits in `thread` are ignored; with
// none of the three set the result is "none".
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

// A null and an empty type string both become "-", so the column is not left blank and a null
// pointer does not reach fmt.
std::string typesOrDash(const char* types) {
  return types != nullptr && *types != '\0' ? types : "-";
}

// Exact, case-sensitive search; if a name is registered twice, the first row wins. The pointer
// leads into the engine's opcode rows, so use it only while the engine lives.
const OENTRY* findRow(const Engine& engine, const std::string& name) {
  for (const OENTRY& row : engine.opcodes())
    if (name == row.opname) return &row;
  return nullptr;
}

// An opcode without documentation gives "-". A null `intypes` is passed on as an empty string,
// since a string_view cannot be built from a null pointer; with no letters, no argument is shown
// as optional.
std::string rowSignature(const OENTRY& row) {
  const OpcodeDoc* doc = findOpcodeDoc(row.opname);
  return doc != nullptr ? signature(*doc, row.intypes != nullptr ? row.intypes : "") : "-";
}

// The header and the rows repeat the same column widths, so change both together. The widths are
// minimums: "init+control+audio" has 18 characters in a column of 13 and pushes the signature to
// the right instead of being cut.
void listOpcodes(const Engine& engine) {
  fmt::print("{:<12} {:<8} {:<20} {:>6}  {:<13} {}\n", "opcode", "outputs", "inputs", "record", "passes", "arguments");
  for (const OENTRY& row : engine.opcodes())
    fmt::print("{:<12} {:<8} {:<20} {:>6}  {:<13} {}\n", row.opname, typesOrDash(row.outypes),
               typesOrDash(row.intypes), row.dsblksiz, passNames(row.thread), rowSignature(row));
}

// The arguments of one side, one a line: number, type letter, name, meaning.
void printArguments(const char* title, std::span<const ArgumentDoc> args, const char* types) {
  // The copy turns null into an empty string and gives the length that the loop below checks
  // against.
  const std::string letters = types != nullptr ? types : "";
  fmt::print("{} ({}):\n", title, letters.empty() ? "none" : letters);
  for (std::size_t i = 0; i < args.size(); ++i)
    fmt::print("  {:>2}  {}  {:<8} {}\n", i + 1, i < letters.size() ? letters[i] : '?', args[i].name,
               args[i].meaning);
}

void showOpcode(const OENTRY& row) {
  fmt::print("{}: ", row.opname);
  const OpcodeDoc* doc = findOpcodeDoc(row.opname);
  // An opcode without documentation still gets a line, made from what the row itself holds.
  if (doc == nullptr) {
    fmt::print("outputs {}, inputs {}, record {} bytes, runs at {}\n", typesOrDash(row.outypes),
               typesOrDash(row.intypes), row.dsblksiz, passNames(row.thread));
    return;
  }
  fmt::print("{}\n\n  {}\n\n", doc->summary, rowSignature(row));
  // Opcodes such as scanu have no outputs, so that section is left out for them; the inputs
  // section is printed for every documented opcode.
  if (!doc->outputs.empty()) printArguments("outputs", doc->outputs, row.outypes);
  printArguments("inputs", doc->inputs, row.intypes);
  fmt::print("\nrecord {} bytes, runs at {}; docs/opcodes.md gives units, ranges and messages.\n", row.dsblksiz,
             passNames(row.thread));
}

std::string opcodeNames(const Engine& engine) {
  std::string names;
  // One side of the + must be a std::string: the separator and `opname` are both character
  // pointers, which cannot be added.
  for (const OENTRY& row : engine.opcodes()) names += (names.empty() ? "" : ", ") + std::string(row.opname);
  return names;
}

// The module is loaded before the opcode is looked up, so a module that fails to load is reported
// first. The engine lives to the end of the try block, which keeps `row` valid while showOpcode
// prints it.
int runInfo(const std::filesystem::path& module, const std::string& opcode) {
  try {
    Engine engine;
    engine.loadModule(module);
    if (opcode.empty()) {
      fmt::print("module {}\n", module.string());
      listOpcodes(engine);
      return 0;
    }
    const OENTRY* row = findRow(engine, opcode);
    if (row == nullptr) {
      fmt::print(stderr, "plovex: no opcode '{}' in module {}; it has {}\n", shownText(opcode), shownPath(module),
                 opcodeNames(engine));
      return render::kExitUsage;
    }
    showOpcode(*row);
    return 0;
  } catch (const std::exception& e) {
    // A module that cannot be loaded is a mistake of the command line, as
    // it is for render.
    fmt::print(stderr, "plovex: {}\n", terminalLines(e.what()));
    return render::kExitUsage;
  }
}

// A word names a module file when it looks like a path; anything else is an
// opcode's name.
bool namesModule(const std::string& word) {
  // "./mine" and "mine.so" name modules, "scanu" an opcode. A module file in the current folder
  // without the .so ending has to be written with a path, as "./mine".
  return word.find('/') != std::string::npos || word.ends_with(".so");
}

// info --modes PATCH: loads and checks the patch with the module and prints
// the modes of its networks; mistakes go to `err`.  Exit status as render.
int printModes(const std::filesystem::path& patchFile, const std::filesystem::path& module, std::FILE* out, std::FILE* err) {
  // Declared outside the try block, so it outlives the engine. Its programs may be used only
  // inside the block, while the engine's rows exist.
  render::PreparedPatch prepared;
  try {
    // The patch has to be loaded before the engine is made: the sample rate, ksmps and base folder
    // of the engine come from it.
    prepared.patch = render::loadPatchFile(patchFile);
    const render::PatchOptions& o = prepared.patch.options;
    // The programs point at the engine's rows: it outlives the report.
    Engine engine(EngineOptions{o.sampleRate, o.ksmps, prepared.patch.baseDir(), false});
    // The host's rows and the module's rows both have to be in the engine before checkPatch is
    // given it.
    engine.appendOpcodes(render::hostOpcodeRows());
    engine.loadModule(module);
    prepared.programs = render::checkPatch(prepared.patch, engine);
    // The whole report is built before the first byte is written, so an exception on the way
    // leaves no partial report in `out`.
    const std::string text = render::modesReport(prepared.patch, prepared.programs);
    std::fwrite(text.data(), 1, text.size(), out);
    return render::kExitOk;
  } catch (const render::PatchError& e) {
    // This message goes out without the "plovex info:" prefix that an engine error gets.
    // Exceptions of unrelated types leave this function; std::bad_alloc, for one, ends in
    // runCommandLine.
    std::fprintf(err, "%s\n", terminalLines(e.what()).c_str());
  } catch (const EngineError& e) {
    std::fprintf(err, "plovex info: %s\n", terminalLines(e.what()).c_str());
  }
  return render::kExitUsage;
}

}  // namespace

// CLI11 keeps references to the option variables and fills them after this function has returned.
// They are therefore shared pointers, kept alive by the copies in the callback; `global` and
// `exitStatus` are held by reference and must outlive the parse.
void addInfoCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus) {
  CLI::App* info = app.add_subcommand("info", "List the opcodes a module registers, or show one opcode in full");
  auto words = std::make_shared<std::vector<std::string>>();
  auto named = std::make_shared<std::string>();
  info->add_option("module-or-opcode", *words,
                   "A module file (default: libscansyn.so beside plovex) and/or an opcode to show in full");
  info->add_option("--module", *named, "The module file, as with render");
  auto modes = std::make_shared<std::string>();
  info->add_option("--modes", *modes, "A patch: print the lowest modal frequencies of each of its networks");
  info->callback([&global, &exitStatus, words, named, modes] {
    if (!modes->empty()) {
      exitStatus = printModes(*modes, chooseModule(global, *named), stdout, stderr);
      return;
    }
    // `module` starts with the value of --module, so its slot already counts as taken: "info
    // --module a.so b.so" is refused like two module words. The order of the words does not
    // matter, since namesModule picks the slot for each.
    std::string module = *named, opcode;
    for (const std::string& word : *words) {
      std::string& slot = namesModule(word) ? module : opcode;
      // ValidationError is a CLI::ParseError and the callback runs inside app.parse, so
      // runCommandLine catches it and returns the usage status.
      if (!slot.empty()) throw CLI::ValidationError("info", "expected at most one module and one opcode, got '" + word + "'");
      slot = word;
    }
    exitStatus = runInfo(chooseModule(global, module), opcode);
  });
}

}  // namespace plovex::cli
