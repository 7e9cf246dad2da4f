// The module frame: entry points, interface word, and the two opcode tables
// handed to the host, dense first.

#include "DenseRig.h"

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace dense;

// The module opened a second time with dlopen (the engine holds it too).
class ModuleFile {
 public:
  // A failed open leaves the handle null and does not throw, so tests check ok() before any
  // lookup. RTLD_LOCAL keeps the module's names out of the global scope.
  ModuleFile() : handle_(dlopen(PLOVEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~ModuleFile() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;
  template <class Fn>
  Fn symbol(const char* name) const {
    // An absent name comes back as a null function pointer, which the tests use to check both what
    // is exported and what is not.
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  bool ok() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

// A host handle whose AppendOpcodes records what it is offered and fails
// on the calls the test asks for.
struct RecordingHost {
  PLOVEX handle{};
  std::vector<int> failOn;  // 1-based call numbers that fail
  struct Offer {
    std::vector<std::string> names;
    int count;
  };
  std::vector<Offer> offers;
  // AppendOpcodes is a plain function pointer with no room for an object, so the callback finds
  // its host through this pointer.
  static RecordingHost* current;
  static int append(PLOVEX* cs, const OENTRY* rows, int count) {
    RecordingHost* self = current;
    // The module must pass on the very handle that its init function was given.
    EXPECT_EQ(cs, &self->handle);
    Offer o{{}, count};
    for (int i = 0; i < count; i++) o.names.emplace_back(rows[i].opname);
    self->offers.push_back(o);
    // Counting after the push makes the first call number 1, so failOn {2} refuses the second
    // table and accepts the first.
    const int call = static_cast<int>(self->offers.size());
    for (int f : self->failOn)
      if (f == call) return 1;
    return 0;
  }
};
RecordingHost* RecordingHost::current = nullptr;

TEST(ModuleFrame, InfoAndCreateAreConstant) {
  ModuleFile mod;
  ASSERT_TRUE(mod.ok()) << dlerror();
  auto info = mod.symbol<PLOVEX_MODULE_INFO>("plovexModuleInfo");
  auto create = mod.symbol<PLOVEX_MODULE_CREATE>("plovexModuleCreate");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(create, nullptr);
  ASSERT_NE(mod.symbol<PLOVEX_MODULE_INIT>("plovexModuleInit"), nullptr);
  ASSERT_NE(mod.symbol<PLOVEX_MODULE_INIT>("scansynx_init_"), nullptr);
  // The dense registration stays inside the module.
  EXPECT_EQ(mod.symbol<PLOVEX_MODULE_INIT>("scansyn_init_"), nullptr);
  plovex::Engine engine;
  // Repeating the calls shows that the answers do not depend on how often they were asked for. The
  // two literals for info() are the same value in decimal and hex.
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(info(), 132104);
    EXPECT_EQ(info(), 0x00020408);
    EXPECT_EQ(create(engine.handle()), 0);
    // A null handle must give the same result as a real one.
    EXPECT_EQ(create(nullptr), 0);
  }
}

struct InitCase {
  std::vector<int> failOn;
  int expected;
};
// GoogleTest finds this overload by argument type and uses it to describe a failing case, such as
// "failing calls: 1 2".
void PrintTo(const InitCase& c, std::ostream* os) { *os << "failing calls:"; for (int f : c.failOn) *os << ' ' << f; }

class ModuleInitResult : public ::testing::TestWithParam<InitCase> {};

TEST_P(ModuleInitResult, BothTablesOfferedDenseFirst) {
  ModuleFile mod;
  ASSERT_TRUE(mod.ok()) << dlerror();
  auto init = mod.symbol<PLOVEX_MODULE_INIT>("plovexModuleInit");
  ASSERT_NE(init, nullptr);
  RecordingHost host;
  // This has to be set before init runs, since the callback reads it on its first call.
  RecordingHost::current = &host;
  host.handle.AppendOpcodes = &RecordingHost::append;
  host.failOn = GetParam().failOn;
  EXPECT_EQ(init(&host.handle), GetParam().expected);
  // Two offers are expected in all the cases, so a refused first table must not keep the second
  // from being offered. The ASSERT also guards the indexing below.
  ASSERT_EQ(host.offers.size(), 2u);
  EXPECT_EQ(host.offers[0].count, 2);
  EXPECT_EQ(host.offers[0].names, (std::vector<std::string>{"scanu", "scans"}));
  EXPECT_EQ(host.offers[1].count, 4);
  EXPECT_EQ(host.offers[1].names,
            (std::vector<std::string>{"xscanu", "xscans", "xscanmap", "xscansmap"}));
}

// These are the four combinations of two calls failing or not. Both failing gives -1 as well, so
// the results are not added up.
INSTANTIATE_TEST_SUITE_P(AppendResults, ModuleInitResult,
                         ::testing::Values(InitCase{{}, 0}, InitCase{{1}, -1}, InitCase{{2}, -1},
                                           InitCase{{1, 2}, -1}));

// What one registered row must hold. The control and audio flags say whether the matching
// performance function is present, not which one it is.
struct RowCase {
  const char* name;
  std::size_t size;
  int thread;
  const char* out;
  const char* in;
  bool control;
  bool audio;
};

TEST(ModuleFrame, EngineRegistersEveryRowInOrder) {
  plovex::test::ModuleHarness h;
  // Each type string has one letter per argument: scanu has 18 inputs, and scans has one output
  // and five inputs, which makes the 6 pointers its record starts with.
  const RowCase rows[] = {
      {"scanu", sizeof(PSCSNU), 5, "", "iiiiiiikkkkiikkaii", false, true},
      {"scans", sizeof(PSCSNS), 5, "a", "kkiio", false, true},
      {"xscanu", sizeof(PSCSNUX), 5, "", "iiiiSiikkkkiikkaii", false, true},
      {"xscans", sizeof(PSCSNSX), 5, "a", "kkiio", false, true},
      {"xscanmap", sizeof(PSCSNMAPX), 3, "kk", "ikko", true, false},
      {"xscansmap", sizeof(PSCSNMAPX), 3, "", "kkikko", true, false},
  };
  auto all = h.engine.opcodes();
  // The search starts at scanu because the host may list other opcodes before the module's; from
  // there the six rows must be adjacent.
  std::size_t at = 0;
  while (at < all.size() && std::string(all[at].opname) != "scanu") at++;
  // When scanu is missing, at equals the size, so this stops the test before the loop reads past
  // the end.
  ASSERT_LE(at + 6, all.size()) << "the module's rows are not all registered";
  for (const RowCase& r : rows) {
    SCOPED_TRACE(r.name);
    const OENTRY& e = all[at++];
    EXPECT_STREQ(e.opname, r.name);
    EXPECT_EQ(e.dsblksiz, r.size);
    EXPECT_EQ(e.thread, r.thread);
    ASSERT_NE(e.outypes, nullptr);
    EXPECT_STREQ(e.outypes, r.out);
    EXPECT_STREQ(e.intypes, r.in);
    EXPECT_NE(e.iopadr, nullptr);
    EXPECT_EQ(e.kopadr != nullptr, r.control);
    EXPECT_EQ(e.aopadr != nullptr, r.audio);
    EXPECT_EQ(e.useropinfo, nullptr);
    EXPECT_EQ(e.prvnum, 0);
    // The index has already moved on, hence at - 1. Addresses are compared, so the lookup must
    // give this very row and not an equal one.
    EXPECT_EQ(h.engine.findOpcode(r.name), &all[at - 1]);
  }
}

TEST(ModuleFrame, RecordSizesFollowThePointerWidth) {
  // Header and argument pointers first, then the state: a record is never
  // smaller than its argument block.
  EXPECT_GE(sizeof(PSCSNU), sizeof(OPDS) + 18 * sizeof(double*));
  // The 6 counts the output and all five inputs of scans; the optional one has a pointer too.
  EXPECT_GE(sizeof(PSCSNS), sizeof(OPDS) + 6 * sizeof(double*));
  EXPECT_EQ(offsetof(PSCSNU, i_init), sizeof(OPDS));
  // Equality here means that nothing lies between the last argument pointer and the state, so a
  // field added there would fail the test.
  EXPECT_EQ(offsetof(PSCSNU, aux_f), sizeof(OPDS) + 18 * sizeof(double*));
  EXPECT_EQ(offsetof(PSCSNS, aux_t), sizeof(OPDS) + 6 * sizeof(double*));
}

}  // namespace

// ---- How the module hands its reports to the host ----------------------
//
// A bare host handle that keeps the format each report service is given,
// and whose LocalizeString marks the texts it gives back, so a test can tell
// a localised text from a literal one and the text itself from a "%s"
// around it.

namespace {

// Thrown by the host's Die, which must not return to the opcode that called it.
struct Died {};

// One call to a report service: which service it was, and its format before any values are filled
// in.
struct Seen {
  std::string service;
  std::string format;
};

// The services are captureless functions that reach their host through current, so one host at a
// time can be in use. The fields below are switches and data that a case sets before the opcode
// function runs.
struct BareHost {
  PLOVEX handle{};
  std::vector<OENTRY> rows;
  std::vector<Seen> seen;
  // Each string has its own allocation, so the pointers handed to the module stay valid when the
  // vector grows.
  std::vector<std::unique_ptr<std::string>> localised;
  std::vector<double> globals = std::vector<double>(64, 0.0);  // zero-filled, aligned
  bool globalsExist = false;
  bool createFails = false;
  std::vector<FUNC> tables;  // found by fno
  MEMFIL file{};
  bool haveFile = false;
  static BareHost* current;

  BareHost() {
    current = this;
    handle.ksmps = 4;
    handle.esr = 44100.0;
    handle.onedsr = 1.0 / 44100.0;
    // The rows are copied and appended, so after init both tables sit in one list that row() can
    // search.
    handle.AppendOpcodes = [](PLOVEX*, const OENTRY* r, int n) {
      current->rows.insert(current->rows.end(), r, r + n);
      return 0;
    };
    // The number must equal a table's fno exactly. With no tables added, each lookup gives null,
    // which is how the cases for a missing table come about.
    handle.FTFind = [](PLOVEX*, double* num) -> FUNC* {
      for (FUNC& f : current->tables)
        if (static_cast<double>(f.fno) == *num) return &f;
      return nullptr;
    };
    // The cases all end in an error before any memory is needed, so a call here means that a check
    // was passed that should have stopped the opcode.
    handle.AuxAlloc = [](PLOVEX*, std::size_t, AUXCH*) { ADD_FAILURE() << "nothing is allocated here"; };
    // A refused creation leaves globalsExist false, so a later query still gives null.
    handle.CreateGlobalVariable = [](PLOVEX*, const char*, std::size_t) {
      if (current->createFails) return 1;
      current->globalsExist = true;
      return 0;
    };
    handle.QueryGlobalVariable = [](PLOVEX*, const char*) -> void* {
      return current->globalsExist ? current->globals.data() : nullptr;
    };
    handle.InitError = &initError;
    handle.PerfError = &perfError;
    handle.Die = &die;
    handle.Message = &message;
    // The prefix goes on before the text reaches a report service, so "L:" in a recorded format
    // shows that the format itself was localised.
    handle.LocalizeString = [](const char* text) -> const char* {
      current->localised.push_back(std::make_unique<std::string>(std::string("L:") + text));
      return current->localised.back()->c_str();
    };
    handle.ldmemfile2 = [](PLOVEX*, const char*, int) -> MEMFIL* {
      return current->haveFile ? &current->file : nullptr;
    };
  }
  ~BareHost() { current = nullptr; }
  BareHost(const BareHost&) = delete;
  BareHost& operator=(const BareHost&) = delete;
  // The variable arguments are not read, so a "%s" in the format is kept as it stands.
  void keep(const char* service, const char* fmt) { seen.push_back({service, fmt}); }
  // Like perfError's, this result is nonzero, so an opcode that returns it reports failure to the
  // test.
  static int initError(PLOVEX*, const char* fmt, ...) {
    current->keep("InitError", fmt);
    return 7;
  }
  static int perfError(PLOVEX*, const char* fmt, ...) {
    current->keep("PerfError", fmt);
    return 8;
  }
  // Throwing is what lets this function keep its promise not to return; the test catches Died
  // around the opcode call.
  PLOVEX_NORETURN static void die(PLOVEX*, const char* fmt, ...) {
    current->keep("Die", fmt);
    throw Died{};
  }
  static void message(PLOVEX*, const char* fmt, ...) { current->keep("Message", fmt); }
  // A wrong name throws rather than giving an empty row. The reference points into rows, so no
  // table may be appended while it is in use.
  const OENTRY& row(const char* name) const {
    for (const OENTRY& r : rows)
      if (std::string(r.opname) == name) return r;
    throw std::runtime_error(std::string("no row ") + name);
  }
  // Raising the flag makes the module's own query find this same storage, so what a case writes
  // here is what the opcode sees.
  SCANSYN_GLOBALS* globalsRecord() {
    globalsExist = true;
    return reinterpret_cast<SCANSYN_GLOBALS*>(globals.data());
  }
};
BareHost* BareHost::current = nullptr;

// A record of any of the module's opcodes: zero-filled, every argument
// pointing at its own 0 (the xscanu file name at an empty text).
struct Record {
  // The size is rounded up to whole doubles, which also align the record: 100 bytes give 100 / 8 +
  // 1 = 13 doubles, or 104 bytes.
  explicit Record(const OENTRY& row) : bytes(row.dsblksiz / sizeof(double) + 1, 0.0) {
    auto* args = reinterpret_cast<double**>(reinterpret_cast<char*>(bytes.data()) + sizeof(OPDS));
    // Outputs come before inputs, one pointer per type letter. The longest rows, scanu and xscanu,
    // have 18, which is the size of values.
    const std::size_t count = std::strlen(row.outypes) + std::strlen(row.intypes);
    for (std::size_t i = 0; i < count; i++) args[i] = &values[i];
  }
  void* get() { return bytes.data(); }
  OPDS* header() { return reinterpret_cast<OPDS*>(bytes.data()); }
  std::vector<double> bytes;
  // The record's argument pointers lead into this array, so a Record must stay where it was built.
  double values[18] = {};
};

// One error path: the opcode and function to run, how to bring the error about, and the exact
// reports expected in order. A null arrange leaves the host empty and the arguments at 0.
struct RouteCase {
  const char* name;
  const char* opcode;
  bool perform;                      // the performance function, not set-up
  std::function<void(BareHost&, Record&)> arrange;
  std::vector<Seen> expected;
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class ReportRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ReportRoute, TextGoesToItsServiceAsTheWholeFormat) {
  const RouteCase& c = GetParam();
  // Declared before the host so that it is unloaded after it: the host's rows hold names and
  // functions that live in the module.
  ModuleFile mod;
  ASSERT_TRUE(mod.ok()) << dlerror();
  BareHost host;
  ASSERT_EQ(mod.symbol<PLOVEX_MODULE_INIT>("plovexModuleInit")(&host.handle), 0);
  const OENTRY& row = host.row(c.opcode);
  Record rec(row);
  // This runs after the record has its defaults, so a case can overwrite single arguments.
  if (c.arrange) c.arrange(host, rec);
  // An opcode has either an audio or a control function for performance, so the audio one is taken
  // when it exists.
  SUBR fn = c.perform ? (row.aopadr != nullptr ? row.aopadr : row.kopadr) : row.iopadr;
  int status = 0;
  try {
    status = fn(&host.handle, rec.get());
  } catch (const Died&) {
    // Die ends the call without a result, so it is given a failing status and meets the same check
    // as the services that return.
    status = -1;
  }
  EXPECT_NE(status, 0);
  // Comparing the counts first catches extra reports and keeps the indexing in range.
  ASSERT_EQ(host.seen.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); i++) {
    EXPECT_EQ(host.seen[i].service, c.expected[i].service) << i;
    EXPECT_EQ(host.seen[i].format, c.expected[i].format) << i;
  }
}

// Tables 1 (masses), 2 (centring) and 3 (damping) of 4 values each, as
// numbered by the xscanu record's arguments.
void xscanuTables(BareHost& host, Record& rec) {
  // Static, because the table entries keep this pointer after the function has returned. All three
  // tables share the same values.
  static double data[4] = {1, 1, 1, 1};
  for (int n = 1; n <= 3; n++) host.tables.push_back(FUNC{4, n, data});
  // xscanu has no outputs, so an index into values is the input's position from 0: the masses are
  // the fourth input.
  rec.values[3] = 1;  // i_m
  rec.values[5] = 2;  // i_c
  rec.values[6] = 3;  // i_d
}

// The same, with the fifth input (i_f) given as text: a matrix file.
void matrixFromFile(BareHost& host, Record& rec) {
  xscanuTables(host, rec);
  // Bit 4, counted from 0, marks the fifth input as text. The object is static because the
  // record's header keeps its address.
  static OPTXT text{{1 << 4, 18, 0}};
  rec.header()->optext = &text;
}

// A dense registry of one node, id 5, so that other ids are not found.
void denseNodeFive(BareHost& host, Record&) {
  // The node's own address serves as a filler for the record pointer. The arguments default to 0,
  // so a search for id 0 passes id 5 and reaches the end of the list.
  static dense::DenseNode node{5, reinterpret_cast<PSCSNU*>(&node), nullptr};
  host.globalsRecord()->scsn_list = &node;
}

// Cases without an arrange stop at the first check, and the others get far enough to reach a later
// one. An expected text without "L:" must arrive unlocalised, as for the failed globals. An empty
// registry goes to Die from scans but to InitError from xscans and xscanmap.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRoute,
    ::testing::Values(
        RouteCase{"ScanuSetUp", "scanu", false, nullptr,
                  {{"InitError", "L:scanu: Could not find ifnmass table"}}},
        RouteCase{"ScanuNotInitialised", "scanu", true, nullptr,
                  {{"PerfError", "L:scanu: not initialised"}}},
        RouteCase{"ScansEmptyRegistry", "scans", false, nullptr,
                  {{"Die", "L:scans: No scan synthesis net specified"}}},
        RouteCase{"ScansIdNotFound", "scans", false, denseNodeFive,
                  {{"Die", "L:Eek ... scan synthesis id was not found"}}},
        RouteCase{"GlobalsNotCreated", "scans", false,
                  [](BareHost& host, Record&) { host.createFails = true; },
                  {{"Die", "scansyn: error allocating globals"}}},
        RouteCase{"XscanuSetUp", "xscanu", false, nullptr,
                  {{"InitError", "L:scanux: Could not find ifnmass table"}}},
        RouteCase{"XscanuNotInitialised", "xscanu", true, nullptr,
                  {{"PerfError", "L:xscanu: not initialised"}}},
        RouteCase{"XscansEmptyRegistry", "xscans", false, nullptr,
                  {{"InitError", "L:xscans: No scan synthesis net specified"}}},
        RouteCase{"XscanmapEmptyRegistry", "xscanmap", false, nullptr,
                  {{"InitError", "L:xscans: No scan synthesis net specified"}}},
        RouteCase{"MatrixFileMissing", "xscanu", false, matrixFromFile,
                  {{"InitError", "L:SCANU cannot load %s"}}},
        RouteCase{"MatrixHeaderWrong", "xscanu", false,
                  [](BareHost& host, Record& rec) {
                    // The three tables have to be found first, or set-up would stop at the masses
                    // before it came to the matrix.
                    matrixFromFile(host, rec);
                    static char body[] = "<matrix>\n";
                    // The text is 9 characters long, so body + 9 is its end without the closing
                    // null. It is static because the host's file entry points into it after this
                    // function returns.
                    host.file = MEMFIL{body, body + 9, "m"};
                    host.haveFile = true;
                  },
                  {{"Message", "%d: Looking for (%d) %s Found %.12s\n"},
                   {"InitError", "Not a valid matrix"}}},
        RouteCase{"MatrixTableMissing", "xscanu", false, xscanuTables,
                  {{"InitError", "L:scanux: Could not find ifnstiff table"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
