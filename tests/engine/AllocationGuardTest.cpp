// The allocation guard sees allocations in performance calls, also those a
// dlopen'ed module makes, and not the engine's own reporting.

#include "Fixture.h"
#include "Probe.h"

#include <cstdlib>
#include <vector>

namespace plovex::test {
namespace {

class Guard : public ProbeTest {
 protected:
  Guard() { engine.loadModule(FIXTURE_MODULE); }

  // Runs fxalloc in the given mode and returns what the guard counted over all periods. The guard
  // is made first, so the note's set-up also falls within its lifetime.
  long allocationsOf(int mode, int periods = 3) {
    AllocationGuard guard(engine);
    NoteInstance n(engine, "g", 1, 0.0);
    double* count = n.value();
    n.add(*engine.findOpcode("fxalloc"), {Arg::of(count), Arg::of(n.value(mode))});
    EXPECT_TRUE(n.init());
    for (int i = 0; i < periods; ++i) EXPECT_TRUE(n.perform());
    EXPECT_EQ(*count, periods);
    // The name is kept in the fixture because the guard is gone once this function returns.
    if (guard.allocations() > 0) offender = guard.firstOffender();
    return guard.allocations();
  }

  // Written only when something was counted, so a test clears it between runs to avoid reading an
  // older name.
  std::string offender;
};

TEST_F(Guard, CatchesAModuleThatAllocatesInPerformance) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  for (int mode : {FXALLOC_MALLOC, FXALLOC_NEW}) {
    offender.clear();
    // At least one allocation for each of the three periods; releases count too, so the total may
    // be higher.
    EXPECT_GE(allocationsOf(mode), 3) << mode;
    EXPECT_EQ(offender, "fxalloc") << mode;
  }
}

TEST_F(Guard, AQuietModuleAndTheEnginesReportsCountNothing) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  EXPECT_EQ(allocationsOf(FXALLOC_NONE), 0);
  EXPECT_EQ(allocationsOf(FXALLOC_MESSAGE), 0);
  EXPECT_EQ(sink.messages().at(0), "fixture: count 0\n");
}

TEST_F(Guard, SetUpAndTheTestItselfAreNotCounted) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  AllocationGuard guard(engine);
  // Both blocks leave through volatile pointers, so they are really made.
  probeHooks().init = [](PLOVEX*, Probe&) {
    std::vector<int> allowed(100, 1);
    int* volatile block = allowed.data();
    // The element is 1, so this returns 0 for success while still reading the block.
    return block[99] - 1;
  };
  auto n = note();
  const OENTRY row = probeRow("p", "", "");
  add(*n, row);
  ASSERT_TRUE(n->init());
  std::vector<int> alsoAllowed(50);
  int* volatile alsoBlock = alsoAllowed.data();
  (void)alsoBlock;
  ASSERT_TRUE(n->perform());
  EXPECT_EQ(guard.allocations(), 0);
}

TEST_F(Guard, CatchesAnOpcodeOfTheEngineItself) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  AllocationGuard guard(engine);
  probeHooks().audio = [](PLOVEX*, Probe& p) {
    // The block's address leaves through a volatile pointer; otherwise an
    // optimiser may drop the new/delete pair and read the 1.0 directly.
    std::vector<double> scratch(64, 1.0);
    double* volatile block = scratch.data();
    // Adds 0, since the element is 1.0; the read merely puts the block to use.
    p.calls += static_cast<int>(block[3]) - 1;
    return 0;
  };
  auto n = note();
  const OENTRY row = probeRow("grabby", "", "");
  add(*n, row);
  ASSERT_TRUE(n->init());
  ASSERT_TRUE(n->perform());
  EXPECT_GE(guard.allocations(), 1);
  EXPECT_EQ(guard.firstOffender(), "grabby");
}

TEST_F(Guard, CountsEachAllocationOnceAroundTheEnginesServices) {
  PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD();
  AllocationGuard guard(engine);
  probeHooks().control = [](PLOVEX* h, Probe&) {
    void* volatile block = std::malloc(8);
    std::free(block);
    h->Message(h, "after");
    h->PerfError(h, "and stop");
    return PLOVEX_ERROR;
  };
  auto n = note();
  const OENTRY row = probeRow("counted", "", "");
  add(*n, row);
  ASSERT_TRUE(n->init());
  EXPECT_FALSE(n->perform());
  // Message and PerfError run between the hook's release and its return and add nothing to the
  // total.
  EXPECT_EQ(guard.allocations(), 2);  // the malloc and the free
  EXPECT_EQ(guard.firstOffender(), "counted");
}

// In an ordinary build a missing guard fails here, where the tests above would merely be skipped.
TEST(GuardAvailability, FollowsTheBuild) {
#ifdef PLOVEX_SANITIZED
  EXPECT_FALSE(AllocationGuard::available());
#else
  EXPECT_TRUE(AllocationGuard::available());
#endif
}

}  // namespace
}  // namespace plovex::test
