// plovex: the command-line front end of the engine.

#include "Commands.h"

#include <plovex/render/Renderer.h>

int main(int argc, char** argv) {
  CLI::App app{"plovex: runs patches with the scanned-synthesis module"};
  app.require_subcommand(1);
  plovex::cli::GlobalOptions global;
  app.add_option("--module", global.module, "The module file to load (default: libscansyn.so beside plovex)");
  int exitStatus = 0;
  plovex::cli::addInfoCommand(app, global, exitStatus);
  plovex::cli::addRenderCommand(app, global, exitStatus);
  plovex::cli::addPlayCommand(app, global, exitStatus);
  plovex::cli::addMatrixCommand(app, exitStatus);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are not mistakes; every other parse error is a
    // command-line mistake, which exits as a patch error does.
    const int printed = app.exit(e);
    return printed == 0 ? 0 : plovex::render::kExitUsage;
  }
  return exitStatus;
}
