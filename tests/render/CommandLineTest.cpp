// The plovex command line itself: --version, help, a subcommand that does
// not exist, and the manual page that describes the same options.

#include "EndToEndSupport.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace plovex::render::test {
namespace {

using ::testing::HasSubstr;

class CommandLine : public EndToEnd {
 protected:
  // Runs plovex with `args`; its standard output lands in `out`.
  RunResult runOut(const std::string& args, std::string& out) const {
    const auto file = dir / "stdout.txt";
    RunResult r = run(args + " > '" + file.string() + "'");
    out = slurp(file);
    return r;
  }
};

const char* const kList = "the subcommands are info, render, play, matrix, help";

TEST_F(CommandLine, AnswersEachKindOfRequestWithItsStatusAndText) {
  struct Case {
    std::string args;
    int status;
    std::string out;  // on standard output
    std::string err;  // on standard error
  };
  const std::vector<Case> cases = {
      {"--version", 0, "plovex " PLOVEX_VERSION "\n", ""},
      {"help", 0, "Usage: plovex [OPTIONS] SUBCOMMAND", ""},
      {"help render", 0, "Usage: plovex render [OPTIONS] [patch]", ""},
      {"help info", 0, "Usage: plovex info", ""},
      {"render --help", 0, "--strict", ""},
      {"bogus", 2, "", std::string("plovex: there is no subcommand 'bogus'; ") + kList},
      {"--module x.so bogus render", 2, "", "plovex: there is no subcommand 'bogus'"},
      {"help bogus", 2, "", std::string("plovex help: there is no subcommand 'bogus'; ") + kList},
      {"", 2, "", std::string("A subcommand is required\n") + "Run with --help for more information.\n" + kList},
  };
  for (const auto& c : cases) {
    std::string out;
    const RunResult r = runOut(c.args, out);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    if (!c.out.empty()) {
      EXPECT_THAT(out, HasSubstr(c.out)) << c.args;
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.args;
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err)) << c.args;
    }
  }
}

// The manual page names every subcommand and every option of render, play
// and matrix that the command's own help lists.
TEST_F(CommandLine, TheManualPageDescribesEverySubcommandAndRenderOption) {
  const std::string page = slurp(PLOVEX_MAN_PAGE);
  ASSERT_THAT(page, HasSubstr(".TH PLOVEX 1"));
  EXPECT_THAT(page, HasSubstr("plovex " PLOVEX_VERSION));
  // troff writes a hyphen of an option as \-.
  const auto inPage = [&page](std::string word) {
    std::string escaped;
    for (char ch : word) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
    return page.find(escaped) != std::string::npos;
  };
  for (const char* sub : {"render", "play", "info", "matrix", "help"}) EXPECT_TRUE(inPage(std::string(".B ") + sub)) << sub;
  const std::regex option("--[a-z][a-z-]+");
  for (const char* sub : {"render", "play", "matrix"}) {
    std::string help;
    ASSERT_EQ(runOut(std::string("help ") + sub, help).status, 0);
    std::size_t found = 0;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it, ++found)
      EXPECT_TRUE(inPage(it->str())) << it->str() << " of " << sub << " is not in the manual page";
    EXPECT_GE(found, 3u) << sub;
  }
}

// On a system without apt-get the set-up script lists the packages to
// install by hand and returns 0, so that a command chain goes on.
TEST_F(CommandLine, TheSetUpScriptWithoutAptGetListsThePackagesAndLetsTheBuildGoOn) {
  const auto script = std::filesystem::path(PLOVEX_EXAMPLES).parent_path() / "scripts" / "setup.sh";
  const auto out = dir / "setup.txt";
  const int rc = std::system(("env -i PATH=/nonexistent /bin/bash '" + script.string() + "' > '" + out.string() + "' 2>&1")
                                 .c_str());
  EXPECT_EQ(rc, 0);
  const std::string said = slurp(out);
  EXPECT_THAT(said, HasSubstr("setup.sh: this system has no apt-get; install these by hand"));
  for (const char* p : {"cmake", "libsndfile1-dev", "libtomlplusplus-dev", "libcli11-dev", "libgtest-dev"})
    EXPECT_THAT(said, HasSubstr(std::string(" ") + p + " ")) << p;
  EXPECT_THAT(said, HasSubstr("going on"));
}

}  // namespace
}  // namespace plovex::render::test
