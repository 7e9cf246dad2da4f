// plovex: the command-line front end of the engine.

#include "Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"plovex: runs patches with the scanned-synthesis module"};
  app.require_subcommand(1);
  plovex::cli::GlobalOptions global;
  app.add_option("--module", global.module, "The module file to load (default: libscansyn.so beside plovex)");
  int exitStatus = 0;
  plovex::cli::addInfoCommand(app, global, exitStatus);
  plovex::cli::addRenderCommand(app, global, exitStatus);
  CLI11_PARSE(app, argc, argv);
  return exitStatus;
}
