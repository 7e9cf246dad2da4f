// The patch loader and the checker: any text is either refused with a
// PatchError at a place inside the text, or read and checked against the
// engine's and the module's opcode rows.

#include "FuzzSupport.h"

#include <plovex/engine/Engine.h>
#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/HostOpcodes.h>

#include <plovex/perform/PreparedPatch.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

plovex::Engine& checkingEngine() {
  static plovex::Engine* engine = [] {
    auto* e = new plovex::Engine(plovex::EngineOptions{44100.0, 32, plovex::fuzz::scratch(), false});
    e->appendOpcodes(plovex::render::hostOpcodeRows());
    e->loadModule(plovex::fuzz::modulePath());
    return e;
  }();
  return *engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plovex::render;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = plovex::fuzz::scratch() / "fuzz.toml";
  try {
    const Patch patch = loadPatchText(text, file.string(), file);
    // Every number of a loaded patch is finite, those its tables hold too.
    for (const auto& t : patch.tables)
      for (double v : t.values)
        if (!std::isfinite(v)) {
          std::fprintf(stderr, "fuzz: table %d holds a value that is not finite\n", t.number);
          std::abort();
        }
    checkPatch(patch, checkingEngine());
  } catch (const PatchError& e) {
    // A place in the patch starts at line 1, column 1 (a data file's own
    // places are named with that file).
    if (e.pos().line < 1 || e.pos().column < 1) {
      std::fprintf(stderr, "fuzz: a patch error without a place: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}
