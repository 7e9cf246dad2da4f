// The top of the plovex command line: --version, `plovex help [SUBCOMMAND]`,
// and a clear word for a subcommand that does not exist.

#include "Commands.h"

#include <plovex/render/Renderer.h>

#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

#include <cstdio>
#include <new>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifndef PLOVEX_VERSION
#error "PLOVEX_VERSION must give the version of the build"
#endif

namespace plovex::cli {
namespace {

std::vector<std::string> subcommandNames(CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

std::string subcommandList(CLI::App& app) {
  std::string list;
  for (const auto& name : subcommandNames(app)) list += (list.empty() ? "" : ", ") + name;
  return fmt::format("the subcommands are {} ('plovex help SUBCOMMAND' describes one)", list);
}

// The first word that names the subcommand: not an option, nor the value of
// the one global option that takes a value.  Empty when there is none.
std::string subcommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--module") {
      ++i;
      continue;
    }
    if (arg == "--") return i + 1 < argc ? argv[i + 1] : "";
    if (!arg.empty() && arg.front() == '-') continue;
    return std::string(arg);
  }
  return {};
}

bool isSubcommand(CLI::App& app, const std::string& word) {
  for (const auto& name : subcommandNames(app))
    if (name == word) return true;
  return false;
}

}  // namespace

void addHelpCommand(CLI::App& app, int& exitStatus) {
  CLI::App* help = app.add_subcommand("help", "Describe the command, or one subcommand: plovex help render");
  auto topic = std::make_shared<std::string>();
  help->add_option("subcommand", *topic, "The subcommand to describe");
  help->callback([&app, &exitStatus, topic] {
    if (topic->empty()) {
      // App::help() would describe the selected subcommand, this one.
      std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
      return;
    }
    if (!isSubcommand(app, *topic)) {
      std::fprintf(stderr, "plovex help: there is no subcommand '%s'; %s\n", shownText(*topic).c_str(), subcommandList(app).c_str());
      exitStatus = render::kExitUsage;
      return;
    }
    std::fputs(app.get_subcommand(*topic)->help(app.get_name()).c_str(), stdout);
  });
}

int runCommandLine(CLI::App& app, int argc, char** argv, const int& exitStatus) {
  app.set_version_flag("--version", "plovex " PLOVEX_VERSION, "Print the version and exit");
  const std::string word = subcommandWord(argc, argv);
  if (!word.empty() && !isSubcommand(app, word)) {
    std::fprintf(stderr, "plovex: there is no subcommand '%s'; %s\n", shownText(word).c_str(), subcommandList(app).c_str());
    return render::kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version are not mistakes; every other parse error is a
    // command-line mistake, which exits as a patch error does.
    const int printed = app.exit(e);
    if (printed == 0) return 0;
    if (word.empty()) std::fprintf(stderr, "%s\n", subcommandList(app).c_str());
    return render::kExitUsage;
  } catch (const std::bad_alloc&) {
    // Whatever a subcommand did not catch itself: a message, never an abort.
    std::fputs("plovex: out of memory\n", stderr);
    return render::kExitAborted;
  }
  return exitStatus;
}

int usageError(std::string_view command, std::string_view usage, const std::string& what) {
  fmt::print(stderr, "plovex {}: {}\n", command, terminalLines(what));
  fmt::print(stderr, "usage: {}\n", usage);
  return render::kExitUsage;
}

std::optional<int> extraArgumentError(const CLI::App& sub, std::string_view command, std::string_view usage) {
  const auto extras = sub.remaining();
  if (extras.empty()) return std::nullopt;
  return usageError(command, usage, fmt::format("unexpected argument '{}'", extras.front()));
}

}  // namespace plovex::cli
