// The module frame: entry points, interface word, and the two opcode tables
// handed to the host, dense first.

#include "DenseRig.h"

#include <dlfcn.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dense;

// The module opened a second time with dlopen (the engine holds it too).
class ModuleFile {
 public:
  ModuleFile() : handle_(dlopen(PLOVEX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~ModuleFile() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;
  template <class Fn>
  Fn symbol(const char* name) const {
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
  static RecordingHost* current;
  static int append(PLOVEX* cs, const OENTRY* rows, int count) {
    RecordingHost* self = current;
    EXPECT_EQ(cs, &self->handle);
    Offer o{{}, count};
    for (int i = 0; i < count; i++) o.names.emplace_back(rows[i].opname);
    self->offers.push_back(o);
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
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(info(), 132104);
    EXPECT_EQ(info(), 0x00020408);
    EXPECT_EQ(create(engine.handle()), 0);
    EXPECT_EQ(create(nullptr), 0);
  }
}

struct InitCase {
  std::vector<int> failOn;
  int expected;
};
void PrintTo(const InitCase& c, std::ostream* os) { *os << "failing calls:"; for (int f : c.failOn) *os << ' ' << f; }

class ModuleInitResult : public ::testing::TestWithParam<InitCase> {};

TEST_P(ModuleInitResult, BothTablesOfferedDenseFirst) {
  ModuleFile mod;
  ASSERT_TRUE(mod.ok()) << dlerror();
  auto init = mod.symbol<PLOVEX_MODULE_INIT>("plovexModuleInit");
  ASSERT_NE(init, nullptr);
  RecordingHost host;
  RecordingHost::current = &host;
  host.handle.AppendOpcodes = &RecordingHost::append;
  host.failOn = GetParam().failOn;
  EXPECT_EQ(init(&host.handle), GetParam().expected);
  ASSERT_EQ(host.offers.size(), 2u);
  EXPECT_EQ(host.offers[0].count, 2);
  EXPECT_EQ(host.offers[0].names, (std::vector<std::string>{"scanu", "scans"}));
  EXPECT_EQ(host.offers[1].count, 4);
  EXPECT_EQ(host.offers[1].names,
            (std::vector<std::string>{"xscanu", "xscans", "xscanmap", "xscansmap"}));
}

INSTANTIATE_TEST_SUITE_P(AppendResults, ModuleInitResult,
                         ::testing::Values(InitCase{{}, 0}, InitCase{{1}, -1}, InitCase{{2}, -1},
                                           InitCase{{1, 2}, -1}));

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
  const RowCase rows[] = {
      {"scanu", sizeof(PSCSNU), 5, "", "iiiiiiikkkkiikkaii", false, true},
      {"scans", sizeof(PSCSNS), 5, "a", "kkiio", false, true},
      {"xscanu", sizeof(PSCSNUX), 5, "", "iiiiSiikkkkiikkaii", false, true},
      {"xscans", sizeof(PSCSNSX), 5, "a", "kkiio", false, true},
      {"xscanmap", sizeof(PSCSNMAPX), 3, "kk", "ikko", true, false},
      {"xscansmap", sizeof(PSCSNMAPX), 3, "", "kkikko", true, false},
  };
  auto all = h.engine.opcodes();
  std::size_t at = 0;
  while (at < all.size() && std::string(all[at].opname) != "scanu") at++;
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
    EXPECT_EQ(h.engine.findOpcode(r.name), &all[at - 1]);
  }
}

TEST(ModuleFrame, RecordSizesFollowThePointerWidth) {
  // Header and argument pointers first, then the state: a record is never
  // smaller than its argument block.
  EXPECT_GE(sizeof(PSCSNU), sizeof(OPDS) + 18 * sizeof(double*));
  EXPECT_GE(sizeof(PSCSNS), sizeof(OPDS) + 6 * sizeof(double*));
  EXPECT_EQ(offsetof(PSCSNU, i_init), sizeof(OPDS));
  EXPECT_EQ(offsetof(PSCSNU, aux_f), sizeof(OPDS) + 18 * sizeof(double*));
  EXPECT_EQ(offsetof(PSCSNS, aux_t), sizeof(OPDS) + 6 * sizeof(double*));
}

}  // namespace
