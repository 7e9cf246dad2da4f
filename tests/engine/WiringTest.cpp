// NoteInstance::add: records and argument slots as the type letters say.

#include "Probe.h"

#include <cstdint>
#include <cstring>

namespace plovex::test {
namespace {

// Runs eight samples per control period. The audio tests depend on that number: the
// constant-signal test reads eight samples from its slot and passes an eight-element array of its
// own.
class Wiring : public ProbeTest {
 protected:
  Wiring() : ProbeTest(EngineOptions{44100.0, 8, "."}) {}
};

// The pointer comparisons show that a slot is the caller's own storage and not a copy, so an
// opcode reads and writes the note's values directly. With one output and three inputs, slot 0 is
// the output and input n sits in slot n + 1.
TEST_F(Wiring, SlotsPointAtTheValuesOutputsFirst) {
  auto n = note();
  double* out = n->audio();
  double* k = n->value(2.0);
  double* i = n->value(3.0);
  double* a = n->audio();
  const OENTRY row = probeRow("w", "a", "kia");
  Probe& p = add(*n, row, {Arg::of(out), Arg::of(k), Arg::of(i), Arg::of(a)});
  EXPECT_EQ(p.slots[0], out);
  EXPECT_EQ(p.slots[1], k);
  EXPECT_EQ(p.slots[2], i);
  EXPECT_EQ(p.slots[3], a);
  EXPECT_EQ(*p.slots[1], 2.0);
  EXPECT_EQ(p.h.optext->t.outarg_count, 1);
  EXPECT_EQ(p.h.optext->t.inarg_count, 3);
  EXPECT_EQ(p.h.optext->t.xincod_str, 0);
  EXPECT_EQ(n->size(), 1u);
  EXPECT_EQ(n->record(0), &p);
  EXPECT_EQ(n->record(1), nullptr);
}

// A size of 301 bytes is no multiple of the alignment, so rounding has to come from add and not
// from the row.
TEST_F(Wiring, RecordsAreZeroFilledAlignedAndKnowTheirNote) {
  auto n = note();
  OENTRY row = probeRow("z", "", "i");
  row.dsblksiz = 301;
  auto* rec = static_cast<unsigned char*>(n->add(row, {Arg::of(n->value())}));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rec) % alignof(std::max_align_t), 0u);
  // Checking starts behind the header and the single argument slot, because add itself fills those
  // in.
  for (std::size_t b = sizeof(OPDS) + sizeof(double*); b < row.dsblksiz; ++b) ASSERT_EQ(rec[b], 0) << b;
  auto* h = reinterpret_cast<OPDS*>(rec);
  EXPECT_NE(h->optext, nullptr);
  EXPECT_NE(h->insdshead, nullptr);
  std::memset(rec, 0x5A, row.dsblksiz);  // the whole record is the opcode's
}

// Bits of xincod_str count inputs from 0 and leave the output out, while slots include it. Text at
// inputs 0 and 3 therefore gives 1 + 8 = 9, yet is found in slots 1 and 4. Input 2 is also an S
// but receives a number, so its bit stays clear and slot 3 reads as a double.
TEST_F(Wiring, TextGoesOnlyToSAndSetsItsFlag) {
  auto n = note();
  const OENTRY row = probeRow("s", "k", "SiSS");
  Probe& p = add(*n, row,
                 {Arg::of(n->value()), Arg::str("matrix.txt"), Arg::of(n->value(1)), Arg::of(n->value(4)),
                  Arg::str("")});
  EXPECT_EQ(p.h.optext->t.xincod_str, (1 << 0) | (1 << 3));
  EXPECT_STREQ(reinterpret_cast<const char*>(p.slots[1]), "matrix.txt");
  EXPECT_STREQ(reinterpret_cast<const char*>(p.slots[4]), "");
  EXPECT_EQ(*p.slots[3], 4.0);
}

// Leaving the argument list short and passing Arg::omitted() come to the same thing. inarg_count
// covers just the inputs really given, 1 and 2 here, but the slots behind it still point at zeros,
// so an opcode may read them without looking at the count. The two zeros are separate storage.
TEST_F(Wiring, OmittedOptionalInputsReadZero) {
  auto n = note();
  const OENTRY row = probeRow("o", "", "ioo");
  Probe& two = add(*n, row, {Arg::of(n->value(1))});
  Probe& one = add(*n, row, {Arg::of(n->value(1)), Arg::of(n->value(7)), Arg::omitted()});
  ASSERT_NE(two.slots[1], nullptr);
  ASSERT_NE(two.slots[2], nullptr);
  EXPECT_EQ(*two.slots[1], 0.0);
  EXPECT_EQ(*two.slots[2], 0.0);
  EXPECT_NE(two.slots[1], two.slots[2]);
  EXPECT_EQ(two.h.optext->t.inarg_count, 1);
  EXPECT_EQ(*one.slots[1], 7.0);
  EXPECT_EQ(*one.slots[2], 0.0);
  EXPECT_EQ(one.h.optext->t.inarg_count, 2);
}

// A single value can't serve as a signal, since the opcode would read past it; add supplies a full
// period filled with 0.25 and points the slot there.
TEST_F(Wiring, ANumberForAnAudioInputIsAConstantSignal) {
  auto n = note();
  double* level = n->value(0.25);
  Probe& p = add(*n, probeRow("a", "", "a"), {Arg::of(level)});
  EXPECT_NE(p.slots[0], level);
  for (int s = 0; s < 8; ++s) EXPECT_EQ(p.slots[0][s], 0.25) << s;
  double own[8] = {};
  // A whole array is already a signal, so here the slot is the caller's buffer and nothing is
  // filled in.
  Probe& q = add(*n, probeRow("a", "", "a"), {Arg::of(own)});
  EXPECT_EQ(q.slots[0], own);
}

// Each case must throw and also leave the note without a record, so a refused add has no partial
// effect. Omissions are allowed only at the tail: for "oo", an omitted argument followed by a
// value is refused although both inputs are optional.
TEST_F(Wiring, ArgumentsThatDoNotFitTheRowAreRefused) {
  struct Case {
    const char* what;
    const char* outs;
    const char* ins;
    std::vector<int> args;  // 0 value, 1 text, 2 omitted, 3 null value, 4 single value for audio
  };
  const Case cases[] = {
      {"too many", "", "i", {0, 0}},
      {"too few", "", "ii", {0}},
      {"missing non-optional before o", "", "io", {}},
      {"omitted i", "", "ik", {2, 0}},
      {"omitted output", "k", "", {2}},
      {"text for i", "", "i", {1}},
      {"text for k", "", "k", {1}},
      {"text for output", "k", "", {1}},
      {"value after omission", "", "oo", {2, 0}},
      {"null value", "", "i", {3}},
      {"audio output in one value", "a", "", {4}},
      {"unknown letter", "", "x", {0}},
      {"S output", "S", "", {0}},
  };
  for (const auto& c : cases) {
    auto n = note();
    std::vector<Arg> args;
    for (int kind : c.args) {
      switch (kind) {
        // The ordinary value is a full audio buffer, so that a case can't be refused merely
        // because its storage is too short. Only kind 4 passes a single value, which can't hold a
        // period of output.
        case 0: args.push_back(Arg::of(n->audio())); break;
        case 1: args.push_back(Arg::str("t")); break;
        case 2: args.push_back(Arg::omitted()); break;
        case 3: args.push_back(Arg::of(nullptr)); break;
        default: args.push_back(Arg::of(n->value())); break;
      }
    }
    EXPECT_THROW(n->add(probeRow("bad", c.outs, c.ins), args), EngineError) << c.what;
    EXPECT_EQ(n->size(), 0u) << c.what;
  }
}

// Three inputs need three slot pointers after the header. Room for two is refused and room for
// exactly three is accepted, which pins the limit from both sides.
TEST_F(Wiring, ARecordTooSmallForItsSlotsIsRefused) {
  auto n = note();
  OENTRY row = probeRow("small", "", "iii");
  row.dsblksiz = sizeof(OPDS) + 2 * sizeof(double*);
  EXPECT_THROW(n->add(row, {Arg::of(n->value()), Arg::of(n->value()), Arg::of(n->value())}), EngineError);
  row.dsblksiz = sizeof(OPDS) + 3 * sizeof(double*);
  EXPECT_NO_THROW(n->add(row, {Arg::of(n->value()), Arg::of(n->value()), Arg::of(n->value())}));
}

// The same empty row is accepted before init and refused after it, so the started state alone
// decides.
TEST_F(Wiring, NothingIsAddedOnceTheNoteHasStarted) {
  auto n = note();
  add(*n, probeRow("p", "", ""));
  ASSERT_TRUE(n->init());
  EXPECT_THROW(n->add(probeRow("p", "", ""), {}), EngineError);
}

}  // namespace
}  // namespace plovex::test
