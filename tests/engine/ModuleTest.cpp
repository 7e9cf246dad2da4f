// Loading modules with dlopen, and a Die that unwinds through a module.

#include "Fixture.h"
#include "Probe.h"

#include <string>

namespace plovex::test {
namespace {

// Turns a failed load into its text and a successful one into "", so callers test for an empty
// string. Exceptions other than EngineError pass through and fail the test.
std::string loadError(Engine& engine, const std::string& path) {
  try {
    engine.loadModule(path);
  } catch (const EngineError& e) {
    return e.what();
  }
  return "";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Modules : public ProbeTest {
 protected:
  // Gives -1 for a global that does not exist, which keeps it apart from the 0 and 1 that the
  // tests expect to read.
  int global(const char* name) {
    auto* n = static_cast<int*>(engine.handle()->QueryGlobalVariable(engine.handle(), name));
    return n != nullptr ? *n : -1;
  }
};

TEST_F(Modules, AGoodModuleRegistersItsOpcodes) {
  engine.loadModule(FIXTURE_MODULE);
  std::vector<std::string> names;
  for (const auto& row : engine.opcodes()) names.emplace_back(row.opname);
  EXPECT_EQ(names, (std::vector<std::string>{"fxdie", "fxalloc"}));
  EXPECT_TRUE(sink.reports.empty());
}

TEST_F(Modules, LoadErrorsSayWhatWentWrong) {
  const struct {
    std::string path;
    std::vector<std::string> parts;
  } cases[] = {
      {"/nonexistent/libnothing.so", {"/nonexistent/libnothing.so", "No such file"}},
      {FIXTURE_NOINIT, {FIXTURE_NOINIT, "plovexModuleInit"}},
      {FIXTURE_BADWORD, {FIXTURE_BADWORD, "0x00010004", "4 bytes"}},
  };
  for (const auto& c : cases) {
    // A new engine for each case, so the check for no opcodes sees only what this failed load left
    // behind.
    Engine fresh;
    const std::string error = loadError(fresh, c.path);
    ASSERT_FALSE(error.empty()) << c.path;
    for (const auto& part : c.parts) EXPECT_TRUE(has(error, part)) << error << " lacks " << part;
    EXPECT_TRUE(fresh.opcodes().empty()) << c.path;
  }
}

TEST_F(Modules, ABareFileNameIsAFileNotALibrarySearch) {
  // dlopen searches the library folders for a name without a slash and would find this one on a
  // glibc system. The expected error shows that the name is taken as a file.
  EXPECT_FALSE(loadError(engine, "libc.so.6").empty());
}

TEST_F(Modules, LoadingTwiceReportsTheTakenNameAndFailsInit) {
  engine.loadModule(FIXTURE_MODULE);
  // The second load is refused at its first row, "fxdie", so the count below stays at 2 and a
  // single report is made.
  const std::string error = loadError(engine, FIXTURE_MODULE);
  EXPECT_TRUE(has(error, "plovexModuleInit")) << error;
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].kind, ReportKind::Fatal);
  EXPECT_EQ(sink.reports[0].text, "opcode \"fxdie\" is already registered");
  EXPECT_EQ(engine.opcodes().size(), 2u);
}

TEST_F(Modules, DieUnwindsThroughTheModuleToTheCaller) {
  engine.loadModule(FIXTURE_MODULE);
  PLOVEX* h = engine.handle();
  // Both flags exist before the note runs and start at zero. Afterwards the first must read 1 and
  // the second still 0.
  ASSERT_EQ(h->CreateGlobalVariable(h, FIXTURE_UNWOUND, sizeof(int)), 0);
  ASSERT_EQ(h->CreateGlobalVariable(h, FIXTURE_RETURNED, sizeof(int)), 0);
  NoteInstance note(engine, "dying", 4, 0.75);
  // The input 7 comes back in the text "fixture: die 7", so the message is known to stem from this
  // call.
  note.add(*engine.findOpcode("fxdie"), {Arg::of(note.value(7))});
  try {
    note.init();
    FAIL() << "Die returned to the module";
  } catch (const RunAborted& e) {
    EXPECT_STREQ(e.what(), "fixture: die 7");
  }
  EXPECT_EQ(global(FIXTURE_UNWOUND), 1);
  EXPECT_EQ(global(FIXTURE_RETURNED), 0);
  EXPECT_EQ(note.state(), NoteState::Failed);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].kind, ReportKind::Fatal);
  EXPECT_EQ(sink.reports[0].instrument, "dying");
  EXPECT_EQ(sink.reports[0].note, 4);
  EXPECT_EQ(sink.reports[0].startTime, 0.75);
}

TEST_F(Modules, TheScannedSynthesisModuleLoadsItsSixOpcodes) {
  engine.loadModule(PLOVEX_MODULE_PATH);
  // Six names found and, below, a size of six together show that the module registers nothing
  // else.
  for (const char* name : {"scanu", "scans", "xscanu", "xscans", "xscanmap", "xscansmap"})
    EXPECT_NE(engine.findOpcode(name), nullptr) << name;
  EXPECT_EQ(engine.opcodes().size(), 6u);
}

}  // namespace
}  // namespace plovex::test
