// Flush-to-zero as the host's choice: a note's set-up and performance calls
// see subnormal arithmetic flushed when the engine is asked to, and kept
// otherwise; after every call the thread's modes are those it had before.

#include "Probe.h"

#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace plovex::test {
namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kMachineFlushes = true;
constexpr unsigned kFtz = _MM_FLUSH_ZERO_ON, kDaz = _MM_DENORMALS_ZERO_ON;
// The control bits of MXCSR, without the exception flags a call may raise.
unsigned modes() { return _mm_getcsr() & ~0x3Fu; }
void setModes(unsigned m) { _mm_setcsr((_mm_getcsr() & 0x3Fu) | m); }
#else
constexpr bool kMachineFlushes = false;  // the option does nothing here
constexpr unsigned kFtz = 0, kDaz = 0;
unsigned modes() { return 0; }
void setModes(unsigned) {}
#endif

// What one call computes: a product that falls below the normal range
// (flushed by FTZ) and a subnormal input carried through (read as 0 by DAZ).
// The operands are volatile, so the arithmetic happens in the call.
struct Seen {
  double underflow = -1;
  double carried = -1;
  unsigned modes = 0;
};

Seen compute() {
  volatile double small = 1e-300, scale = 1e-10, subnormal = 1e-310, one = 1.0;
  return Seen{small * scale, subnormal * one, modes()};
}

enum Pass { kSetUp, kControl, kAudio };

class FlushDenormals : public ProbeTest, public ::testing::WithParamInterface<bool> {
 protected:
  FlushDenormals() : ProbeTest(options(GetParam())) {}

  static EngineOptions options(bool flush) {
    EngineOptions o;
    o.flushDenormals = flush;
    return o;
  }
};

TEST_P(FlushDenormals, EveryCallOfANoteSeesTheHostsChoice) {
  const Seen outside = compute();
  ASSERT_GT(outside.underflow, 0.0) << "the test thread keeps subnormals";
  ASSERT_GT(outside.carried, 0.0);
  Seen seen[3];
  auto record = [&seen](Pass pass) -> ProbeFn {
    return [&seen, pass](PLOVEX*, Probe&) {
      seen[pass] = compute();
      return 0;
    };
  };
  probeHooks() = {record(kSetUp), record(kControl), record(kAudio)};
  auto n = note();
  add(*n, probeRow("p", "", ""));
  const unsigned before = modes();
  ASSERT_TRUE(n->init());
  EXPECT_EQ(modes(), before) << "after set-up";
  ASSERT_TRUE(n->perform());
  EXPECT_EQ(modes(), before) << "after performance";

  const bool flushed = GetParam() && kMachineFlushes;
  for (Pass pass : {kSetUp, kControl, kAudio}) {
    EXPECT_EQ(seen[pass].underflow, flushed ? 0.0 : outside.underflow) << "pass " << pass;
    EXPECT_EQ(seen[pass].carried, flushed ? 0.0 : outside.carried) << "pass " << pass;
    EXPECT_EQ(seen[pass].modes, flushed ? before | kFtz | kDaz : before) << "pass " << pass;
  }
}

// The modes a call finds are the ones it leaves, also when it unwinds with
// a Die: here a host that already reads subnormal inputs as zero.
struct UnwindCase {
  Pass pass;
  bool dies;
};

TEST_P(FlushDenormals, TheModesFoundComeBackAlsoWhenACallUnwinds) {
  const unsigned host = modes();
  for (const UnwindCase& c : {UnwindCase{kSetUp, false}, UnwindCase{kSetUp, true}, UnwindCase{kAudio, false},
                              UnwindCase{kAudio, true}}) {
    const ProbeFn body = [c](PLOVEX* h, Probe&) {
      if (c.dies) h->Die(h, "over");
      return 0;
    };
    probeHooks() = {};
    (c.pass == kSetUp ? probeHooks().init : probeHooks().audio) = body;
    auto n = note();
    add(*n, probeRow("p", "", ""));
    const unsigned found = host | kDaz;
    setModes(found);
    if (c.pass == kAudio) {
      ASSERT_TRUE(n->init());
    }
    if (c.dies)
      EXPECT_THROW(c.pass == kSetUp ? n->init() : n->perform(), RunAborted);
    else
      EXPECT_TRUE(c.pass == kSetUp ? n->init() : n->perform());
    EXPECT_EQ(modes(), found) << "pass " << c.pass << (c.dies ? ", dying" : "");
    setModes(host);
  }
}

INSTANTIATE_TEST_SUITE_P(Option, FlushDenormals, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace plovex::test
