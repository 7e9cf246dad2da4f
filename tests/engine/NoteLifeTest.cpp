// A note's life: set-up, performance, errors, instance memory, end notices.

#include "Probe.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plovex::test {
namespace {

// Runs notes made of probe opcodes and records the order of their calls. An opcode is known by its
// tag, a number given as its first input, because all probes of a test share the same three hooks.
class NoteLife : public ProbeTest {
 protected:
  // Each probe's functions log "<pass><tag>", the tag being its first input.
  void logCalls() {
    auto logger = [this](char pass) {
      return [this, pass](PLOVEX*, Probe& p) {
        log.push_back(std::string(1, pass) + std::to_string(static_cast<int>(*p.slots[0])));
        return 0;
      };
    };
    probeHooks() = {logger('i'), logger('k'), logger('a')};
  }
  // The note keeps its own copy of the row.
  Probe& tagged(NoteInstance& n, int tag, uint16_t thread = 7) {
    // The default 7 lets a probe run in set-up, control and audio. Tests that need fewer passes
    // give the flags themselves.
    return add(n, probeRow("t", "", "i", thread), {Arg::of(n.value(tag))});
  }

  std::vector<std::string> log;
};

TEST_F(NoteLife, SetUpRunsInOrderThenEachPeriodRunsControlThenAudio) {
  logCalls();
  auto n = note();
  tagged(*n, 1);
  // This probe skips control and the next one skips audio, although their rows carry all three
  // functions: the pass flags decide what runs.
  tagged(*n, 2, PLOVEX_PASS_INIT | PLOVEX_PASS_AUDIO);
  tagged(*n, 3, PLOVEX_PASS_INIT | PLOVEX_PASS_CONTROL);
  EXPECT_EQ(n->state(), NoteState::Created);
  ASSERT_TRUE(n->init());
  EXPECT_EQ(n->state(), NoteState::Performing);
  ASSERT_TRUE(n->perform());
  ASSERT_TRUE(n->perform());
  // Control and audio alternate opcode by opcode within a period. Probe 1 runs k1 and a1, then
  // probe 2 runs a2, then probe 3 runs k3, so k3 comes after a2. The two periods repeat these four
  // calls.
  EXPECT_EQ(log, (std::vector<std::string>{"i1", "i2", "i3", "k1", "a1", "a2", "k3", "k1", "a1", "a2", "k3"}));
}

TEST_F(NoteLife, AnInitErrorFailsTheNoteWhateverItsStatus) {
  for (int status : {-1, 0}) {
    // Both rounds share the fixture's sink, so it is emptied for the count of one report to hold.
    sink.clear();
    int calls = 0;
    probeHooks().init = [&calls, status](PLOVEX* h, Probe& p) {
      ++calls;
      if (*p.slots[0] == 2) {
        const int s = h->InitError(h, "%s", "no table");
        // In the round with status 0 the function reports an error and then returns success. The
        // note must fail all the same, from the report alone.
        return status == 0 ? 0 : s;
      }
      return 0;
    };
    auto n = note("strings", 1.5);
    for (int tag : {1, 2, 3}) tagged(*n, tag);
    EXPECT_FALSE(n->init()) << status;
    EXPECT_EQ(n->state(), NoteState::Failed);
    // Probe 1 succeeds and probe 2 fails, so probe 3 is not set up: two calls, not three.
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(n->perform());
    ASSERT_EQ(sink.reports.size(), 1u);
    const Report& r = sink.reports[0];
    EXPECT_EQ(r.kind, ReportKind::InitError);
    EXPECT_EQ(r.text, "no table");
    EXPECT_EQ(r.instrument, "strings");
    EXPECT_EQ(r.note, n->noteNumber());
    EXPECT_EQ(r.startTime, 1.5);
  }
}

TEST_F(NoteLife, ANonZeroSetUpStatusFailsTheNote) {
  probeHooks().init = [](PLOVEX*, Probe&) { return 5; };
  auto n = note();
  tagged(*n, 1);
  EXPECT_FALSE(n->init());
  EXPECT_EQ(n->state(), NoteState::Failed);
  // A failed note cannot be set up a second time.
  EXPECT_FALSE(n->init());
}

TEST_F(NoteLife, APerfErrorStopsTheNoteAfterTheCurrentCall) {
  logCalls();
  // Replaces only the audio logger. Control calls are still logged by logCalls, which must
  // therefore come first.
  probeHooks().audio = [this](PLOVEX* h, Probe& p) {
    log.push_back("a" + std::to_string(static_cast<int>(*p.slots[0])));
    return *p.slots[0] == 1 ? h->PerfError(h, "bad %d", 1) : 0;
  };
  auto n = note("x", 0.25);
  tagged(*n, 1);
  tagged(*n, 2);
  ASSERT_TRUE(n->init());
  EXPECT_FALSE(n->perform());
  EXPECT_EQ(n->state(), NoteState::Stopped);
  EXPECT_FALSE(n->perform());
  // The error in a1 ends the period at once: probe 2 runs neither k2 nor a2, and the second
  // perform adds nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"i1", "i2", "k1", "a1"}));
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].kind, ReportKind::PerfError);
  EXPECT_EQ(sink.reports[0].text, "bad 1");
  EXPECT_EQ(sink.reports[0].instrument, "x");
}

TEST_F(NoteLife, AnInitErrorDuringPerformanceIsLateAndTheNoteGoesOn) {
  probeHooks().control = [](PLOVEX* h, Probe&) { return h->InitError(h, "late"); };
  auto n = note();
  Probe& p = tagged(*n, 1);
  ASSERT_TRUE(n->init());
  EXPECT_TRUE(n->perform());
  EXPECT_TRUE(n->perform());
  EXPECT_EQ(n->state(), NoteState::Performing);
  // One set-up call plus two periods of two calls gives 5. The audio pass has no hook here but
  // counts too, since a probe counts before it looks for its hook.
  EXPECT_EQ(p.calls, 1 + 2 * 2);
  // The second period's error is the same report again, so it is held back as a count until the
  // flush below delivers it.
  EXPECT_EQ(kinds(), (std::vector{ReportKind::LateInitError}));
  engine.flushReports();
  EXPECT_EQ(kinds(), (std::vector{ReportKind::LateInitError, ReportKind::Repeated}));
}

TEST_F(NoteLife, ANonZeroPerformanceStatusStopsTheNote) {
  probeHooks().audio = [](PLOVEX*, Probe&) { return -1; };
  auto n = note();
  tagged(*n, 1);
  ASSERT_TRUE(n->init());
  EXPECT_FALSE(n->perform());
  EXPECT_EQ(n->state(), NoteState::Stopped);
}

TEST_F(NoteLife, DieInPerformanceUnwindsToTheCallerAndStopsTheNote) {
  probeHooks().control = [](PLOVEX* h, Probe&) {
    h->Die(h, "over");
    // Die does not come back, but the lambda needs an int result to fit ProbeFn.
    return 0;
  };
  auto n = note("d", 2.0);
  tagged(*n, 1);
  ASSERT_TRUE(n->init());
  // Unlike a PerfError, which makes perform return false, a Die leaves perform as an exception.
  // The note is still marked as stopped on the way out.
  EXPECT_THROW(n->perform(), RunAborted);
  EXPECT_EQ(n->state(), NoteState::Stopped);
  ASSERT_EQ(sink.reports.size(), 1u);
  EXPECT_EQ(sink.reports[0].kind, ReportKind::Fatal);
  EXPECT_EQ(sink.reports[0].instrument, "d");
  EXPECT_EQ(sink.reports[0].startTime, 2.0);
}

TEST_F(NoteLife, BurstsOfDifferentNotesAreNotMerged) {
  probeHooks().init = [](PLOVEX* h, Probe&) {
    h->Message(h, "hello");
    return 0;
  };
  auto a = note();
  auto b = note();
  // Note a says "hello" twice, which gives one message and a pending count. The equal text from
  // note b ends that burst and starts a new one, so three reports arrive.
  tagged(*a, 1);
  tagged(*a, 2);
  tagged(*b, 1);
  ASSERT_TRUE(a->init());
  ASSERT_TRUE(b->init());
  EXPECT_EQ(kinds(), (std::vector{ReportKind::Message, ReportKind::Repeated, ReportKind::Message}));
  EXPECT_EQ(sink.reports[0].note, a->noteNumber());
  EXPECT_EQ(sink.reports[2].note, b->noteNumber());
}

// Each report says which of the note's opcodes made it, in set-up and in
// performance; one made outside an opcode's call says none.
TEST_F(NoteLife, ReportsNameTheOpcodeWhoseCallMadeThem) {
  const auto say = [](PLOVEX* h, Probe& p) {
    h->Message(h, "opcode %d", static_cast<int>(*p.slots[0]));
    return 0;
  };
  // Without a control hook each probe speaks once in set-up and once per period: 3 + 3 reports,
  // and the one from outside makes 7.
  probeHooks() = {say, nullptr, say};
  auto n = note();
  for (int tag : {0, 1, 2}) tagged(*n, tag);
  ASSERT_TRUE(n->init());
  ASSERT_TRUE(n->perform());
  engine.handle()->Message(engine.handle(), "outside");
  ASSERT_EQ(sink.reports.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) {
    // The tags 0, 1 and 2 match the order of adding, so i % 3 is both the opcode's position and
    // its tag. Report 4, for example, comes from opcode 1 in the audio pass.
    EXPECT_EQ(sink.reports[i].opcode, static_cast<int>(i % 3)) << i;
    EXPECT_EQ(sink.reports[i].text, "opcode " + std::to_string(i % 3));
  }
  EXPECT_EQ(sink.reports[6].opcode, -1);
}

TEST_F(NoteLife, AuxAllocIsZeroFilledOnEveryCallAndReplacesTheBlock) {
  std::vector<bool> zeroed;
  probeHooks().init = [&zeroed](PLOVEX* h, Probe& p) {
    // The sizes cover a first block, the same size again, a smaller one, a larger one and none.
    // Even size 0 must give a block that is not null.
    for (std::size_t n : {64u, 64u, 16u, 256u, 0u}) {
      h->AuxAlloc(h, n, &p.aux);
      if (p.aux.auxp == nullptr || p.aux.size != n) return -1;
      auto* bytes = static_cast<unsigned char*>(p.aux.auxp);
      bool zero = true;
      for (std::size_t i = 0; i < n; ++i) zero = zero && bytes[i] == 0;
      zeroed.push_back(zero);
      // Dirties the block, so that one handed out again without clearing would be seen in the next
      // round.
      std::memset(bytes, 0xCD, n);
    }
    h->AuxAlloc(h, 32, &p.aux);
    return 0;
  };
  auto n = note();
  Probe& p = tagged(*n, 1);
  ASSERT_TRUE(n->init());
  EXPECT_EQ(zeroed, (std::vector<bool>(5, true)));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.aux.auxp) % 16, 0u);
  // Ending the note takes its records away, as record(0) shows below. p refers to that record and
  // must not be read after this.
  n->end();
  EXPECT_EQ(n->state(), NoteState::Ended);
  EXPECT_EQ(n->record(0), nullptr);
}

TEST_F(NoteLife, EndNoticesRunInOrderOnceBeforeMemoryIsFreed) {
  struct Seen {
    std::vector<int> order;
    std::vector<int> firstByte;
  } seen;
  // A notice is a plain function and its lambda cannot capture, so it reaches the test's local
  // result through this static pointer.
  static Seen* current;
  current = &seen;
  struct Ctx {
    int tag;
    Probe* probe;
  };
  std::vector<std::unique_ptr<Ctx>> ctxs;
  probeHooks().init = [&ctxs](PLOVEX* h, Probe& p) {
    h->AuxAlloc(h, 8, &p.aux);
    static_cast<unsigned char*>(p.aux.auxp)[0] = 42;
    for (int tag : {1, 2}) {
      // Each Ctx is allocated on its own because the notice keeps its raw address, which must
      // survive growth of the vector. The vector is declared before the note and so outlives it.
      ctxs.push_back(std::make_unique<Ctx>(Ctx{tag, &p}));
      const int ok = h->RegisterEndNotice(
          h, &p.h,
          [](PLOVEX*, void* data) {
            auto* c = static_cast<Ctx*>(data);
            current->order.push_back(c->tag);
            current->firstByte.push_back(static_cast<unsigned char*>(c->probe->aux.auxp)[0]);
          },
          ctxs.back().get());
      if (ok != 0) return -1;
    }
    return 0;
  };
  probeHooks().control = [](PLOVEX* h, Probe& p) {
    // The test is turned round: a refusal returns 0 and lets the note go on, while an accepted
    // registration returns -1 and makes perform fail.
    return h->RegisterEndNotice(h, &p.h, [](PLOVEX*, void*) {}, nullptr) != 0 ? 0 : -1;
  };
  auto n = note();
  tagged(*n, 1);
  ASSERT_TRUE(n->init());
  ASSERT_TRUE(n->perform()) << "registration outside set-up must be refused";
  EXPECT_TRUE(seen.order.empty());
  n->end();
  // The second end must do nothing, or the order below would hold more than two entries.
  n->end();
  EXPECT_EQ(seen.order, (std::vector<int>{1, 2}));
  // The notices still read the 42 written in set-up, so the memory was there when they ran.
  EXPECT_EQ(seen.firstByte, (std::vector<int>{42, 42}));
}

TEST_F(NoteLife, EndNoticesRunWhenTheNoteOrTheEngineGoes) {
  static int ran;
  // A static keeps its value if the test is repeated in one process, so it is reset here.
  ran = 0;
  probeHooks().init = [](PLOVEX* h, Probe& p) {
    return h->RegisterEndNotice(h, &p.h, [](PLOVEX*, void*) { ++ran; }, nullptr);
  };
  {
    auto n = note();
    tagged(*n, 1);
    ASSERT_TRUE(n->init());
  }
  // The note was never ended explicitly; leaving the scope was enough to run the notice.
  EXPECT_EQ(ran, 1);
  auto survivor = std::make_unique<Engine>();
  auto late = std::make_unique<NoteInstance>(*survivor, "late", 1, 0.0);
  late->add(probeRow("t", "", "i"), {Arg::of(late->value(1))});
  ASSERT_TRUE(late->init());
  // The engine goes before its note here. It has to end the note itself, and the note's own
  // destruction later must not run the notice again, so the count stays at 2.
  survivor.reset();
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(late->state(), NoteState::Ended);
  EXPECT_FALSE(late->perform());
  late.reset();
  EXPECT_EQ(ran, 2);
}

TEST_F(NoteLife, ANoticeIsRefusedForARecordThatIsNoInstance) {
  auto n = note();
  Probe& p = tagged(*n, 1);
  PLOVEX* h = engine.handle();
  // The copy has the same contents as a real record but another address, so plausible fields are
  // not enough to be accepted.
  OPDS stray{p.h.optext, p.h.insdshead};
  EXPECT_NE(h->RegisterEndNotice(h, &stray, [](PLOVEX*, void*) {}, nullptr), 0);
  EXPECT_NE(h->RegisterEndNotice(h, nullptr, [](PLOVEX*, void*) {}, nullptr), 0);
  EXPECT_NE(h->RegisterEndNotice(h, &p.h, nullptr, nullptr), 0);
}

TEST_F(NoteLife, GraphsOfANoteNameIt) {
  probeHooks().init = [](PLOVEX* h, Probe& p) {
    auto* w = static_cast<WINDAT*>(h->Calloc(h, sizeof(WINDAT)));
    h->dispset(h, w, p.slots[0], 1, "c", 0, "l");
    h->display(h, w);
    return 0;
  };
  auto n = note("graphing");
  tagged(*n, 6);
  ASSERT_TRUE(n->init());
  ASSERT_EQ(engine.graphs().size(), 1u);
  EXPECT_EQ(engine.graphs()[0]->instrument, "graphing");
  EXPECT_EQ(engine.graphs()[0]->note, n->noteNumber());
  EXPECT_EQ(engine.graphs()[0]->frames, (std::vector<std::vector<double>>{{6.0}}));
}

}  // namespace
}  // namespace plovex::test
