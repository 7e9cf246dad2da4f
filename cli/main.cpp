// plovex: the command-line front end of the engine.

#include "Commands.h"

#include <plovex/render/Renderer.h>

// Builds the command tree, parses the command line and returns the exit status. `global` and
// `exitStatus` live here because the render callback holds references to them, so they must last
// until runCommandLine returns.
int main(int argc, char** argv) {
  CLI::App app{"plovex: runs patches with the scanned-synthesis module", "plovex"};
  app.require_subcommand(1);
  plovex::cli::GlobalOptions global;
  app.add_option("--module", global.module, "The module file to load (default: libscansyn.so beside plovex)");
  int exitStatus = 0;
  plovex::cli::addInfoCommand(app, global, exitStatus);
  plovex::cli::addRenderCommand(app, global, exitStatus);
  plovex::cli::addPlayCommand(app, global, exitStatus);
  plovex::cli::addMatrixCommand(app, exitStatus);
  plovex::cli::addHelpCommand(app, exitStatus);
  return plovex::cli::runCommandLine(app, argc, argv, exitStatus);
}
