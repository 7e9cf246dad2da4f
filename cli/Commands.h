#pragma once
// The subcommands of the plovex command.  Each one lives in its own file and
// adds itself to the application; its callback stores the exit status.

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plovex::cli {

// Options given before the subcommand.
struct GlobalOptions {
  std::filesystem::path module;  // --module; empty: the module beside the executable
};

// libscansyn.so in the folder of the running executable.
std::filesystem::path defaultModulePath();
// The module to load: `given` when not empty, else --module, else the default.
std::filesystem::path chooseModule(const GlobalOptions& global, const std::filesystem::path& given = {});

// Prints "plovex COMMAND: WHAT" and "usage: USAGE" to stderr and returns the
// exit status of a usage error.
int usageError(std::string_view command, std::string_view usage, const std::string& what);
// The usage error for the first argument that parsing `sub` left over; none
// when nothing is left.
std::optional<int> extraArgumentError(const CLI::App& sub, std::string_view command, std::string_view usage);

// plovex info [MODULE]: lists the opcodes a module registers.
void addInfoCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);
// plovex render PATCH.toml -o OUT.wav: renders a patch to an audio file.
void addRenderCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);
// plovex play PATCH.toml: plays a patch live as a JACK client.
void addPlayCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);

// plovex help [SUBCOMMAND]: the help of the command or of one subcommand.
// Add it after every other subcommand.
void addHelpCommand(CLI::App& app, int& exitStatus);
// Parses the command line and runs the subcommand: --version, a subcommand
// that does not exist (exit 2, with the list), parse errors (exit 2).
// Returns the exit status.
int runCommandLine(CLI::App& app, int argc, char** argv, const int& exitStatus);

// plovex matrix SHAPE KEY=VALUE... -o FILE.mat: writes a generated network's matrix.
void addMatrixCommand(CLI::App& app, int& exitStatus);

}  // namespace plovex::cli
