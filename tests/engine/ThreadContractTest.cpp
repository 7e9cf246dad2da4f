// Where a module may call each service (plovex.h): a debug build stops a
// performance function or an end notice that calls a [set-up] service, and a
// note that calls AppendOpcodes; the [audio-thread] services run there
// without tripping anything, and the [set-up] ones serve set-up.

#include "Probe.h"

#include <string>
#include <vector>

namespace plovex::test {
namespace {

// A [set-up] service, called as a module calls it.
struct SetUpCall {
  const char* name;
  void (*call)(PLOVEX*, Probe&);
};

const SetUpCall kSetUpCalls[] = {
    {"AuxAlloc", [](PLOVEX* h, Probe& p) { h->AuxAlloc(h, 16, &p.aux); }},
    {"Malloc", [](PLOVEX* h, Probe&) { (void)h->Malloc(h, 16); }},
    {"Calloc", [](PLOVEX* h, Probe&) { (void)h->Calloc(h, 16); }},
    {"CreateGlobalVariable", [](PLOVEX* h, Probe&) { (void)h->CreateGlobalVariable(h, "contract", 8); }},
    {"dispset",
     [](PLOVEX* h, Probe& p) {
       static WINDAT window;
       h->dispset(h, &window, p.slots[0], 1, "c", 0, "l");
     }},
    {"ldmemfile2", [](PLOVEX* h, Probe&) { (void)h->ldmemfile2(h, "no-such-matrix.txt", 50); }},
};

// What the assertion says: the service's name, then why it stopped.
std::string stopsNaming(const char* service) { return std::string(service) + ".* is a set-up service"; }

class ThreadContract : public ProbeTest {
 protected:
  // A started note of one probe with one input.
  std::unique_ptr<NoteInstance> started(uint16_t thread = 7) {
    auto n = note("contract");
    add(*n, probeRow("p", "", "i", thread), {Arg::of(n->value(1))});
    EXPECT_TRUE(n->init());
    return n;
  }
};

using ThreadContractDeathTest = ThreadContract;

TEST_F(ThreadContractDeathTest, ASetUpServiceInAPerformanceFunctionStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the engine checks where services are called only in debug builds";
#endif
  for (const int pass : {PLOVEX_PASS_CONTROL, PLOVEX_PASS_AUDIO}) {
    for (const SetUpCall& c : kSetUpCalls) {
      // The row runs only this pass.
      const ProbeFn calling = [&c](PLOVEX* h, Probe& p) {
        c.call(h, p);
        return 0;
      };
      probeHooks().control = probeHooks().audio = calling;
      EXPECT_DEATH(started(static_cast<uint16_t>(PLOVEX_PASS_INIT | pass))->perform(), stopsNaming(c.name))
          << c.name << " in pass " << pass;
    }
  }
}

TEST_F(ThreadContractDeathTest, ASetUpServiceInAnEndNoticeStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the engine checks where services are called only in debug builds";
#endif
  probeHooks().init = [](PLOVEX* h, Probe& p) {
    return h->RegisterEndNotice(h, &p.h, [](PLOVEX* e, void*) { (void)e->Malloc(e, 16); }, nullptr);
  };
  EXPECT_DEATH(started()->end(), stopsNaming("Malloc"));
}

TEST_F(ThreadContractDeathTest, AppendOpcodesFromANoteStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the engine checks where services are called only in debug builds";
#endif
  probeHooks().init = [](PLOVEX* h, Probe&) {
    static const OENTRY late = probeRow("late", "", "");
    return h->AppendOpcodes(h, &late, 1);
  };
  EXPECT_DEATH(started(), "AppendOpcodes.* is for module entry points");
}

TEST_F(ThreadContract, SetUpServicesServeASetUpFunction) {
  for (const SetUpCall& c : kSetUpCalls) {
    probeHooks().init = [&c](PLOVEX* h, Probe& p) {
      c.call(h, p);
      return 0;
    };
    auto n = started();
    EXPECT_EQ(n->state(), NoteState::Performing) << c.name;
    EXPECT_TRUE(n->perform()) << c.name;
  }
}

TEST_F(ThreadContract, AudioThreadServicesServePerformanceAndEndNotices) {
  engine.setTable(3, {0.5, 0.25});
  PLOVEX* h = engine.handle();
  ASSERT_EQ(h->CreateGlobalVariable(h, "shared", sizeof(int)), 0);
  static WINDAT window;
  probeHooks().init = [](PLOVEX* h, Probe& p) {
    h->dispset(h, &window, p.slots[0], 1, "c", 0, "l");
    return h->RegisterEndNotice(
        h, &p.h,
        [](PLOVEX* e, void*) {
          double three = 3.0;
          if (e->FTFind(e, &three) != nullptr) e->Message(e, "%s", e->LocalizeString("ended"));
        },
        nullptr);
  };
  probeHooks().control = [](PLOVEX* h, Probe& p) {
    double three = 3.9;
    double* values = nullptr;
    const bool found = h->FTFind(h, &three) != nullptr && h->GetTable(h, &values, 3) == 2 &&
                       values != nullptr && h->QueryGlobalVariable(h, "shared") != nullptr;
    h->display(h, &window);
    h->Message(h, "%s", h->LocalizeString(found ? "found" : "lost"));
    // Outside its set-up the notice is refused, not a fault.
    if (h->RegisterEndNotice(h, &p.h, [](PLOVEX*, void*) {}, nullptr) == 0) return PLOVEX_ERROR;
    return h->InitError(h, "late");  // a late error: the note goes on
  };
  probeHooks().audio = [](PLOVEX* h, Probe&) { return h->PerfError(h, "stop"); };
  auto n = started();
  EXPECT_FALSE(n->perform());
  EXPECT_EQ(n->state(), NoteState::Stopped);
  n->end();
  EXPECT_EQ(sink.messages(), (std::vector<std::string>{"found", "ended"}));
  EXPECT_EQ(kinds(), (std::vector<ReportKind>{ReportKind::Message, ReportKind::LateInitError, ReportKind::PerfError,
                                              ReportKind::Message}));
  ASSERT_EQ(engine.graphs().size(), 1u);
  EXPECT_EQ(engine.graphs()[0]->frames.size(), 1u);
}

}  // namespace
}  // namespace plovex::test
