// What the two families share around their networks: windows of one length
// computed once, lifetime cells reused, the engine-life memory of many
// notes flat, and INT_MIN naming no output table.

#include "DenseRig.h"

#include <climits>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

using namespace dense;

// A matrix file joining masses 0 to 3 in a ring, for xscanu networks of any
// length (a matrix from a table reports every pair it joins).
class RingMatrix {
 public:
  RingMatrix()
      : path_(std::filesystem::temp_directory_path() /
              ("plovex-nogrowth-" + std::to_string(::getpid()) + ".mat")) {
    std::ofstream(path_) << "<MATRIX>\n0 1\n1 2\n2 3\n3 0\n</MATRIX>\n";
  }
  ~RingMatrix() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  RingMatrix(const RingMatrix&) = delete;
  RingMatrix& operator=(const RingMatrix&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

const RingMatrix& ringMatrix() {
  static const RingMatrix matrix;
  return matrix;
}

// Either network on the rig's tables, xscanu with the ring matrix file.
void* addNetwork(Rig& rig, NoteInstance& note, bool dense, double id) {
  const A f = dense ? A{double(kStiff)} : A{ringMatrix().path()};
  return rig.h.add(note, dense ? "scanu" : "xscanu",
                   {double(kInit), 0.001, double(kVel), double(kMass), f, double(kCentre),
                    double(kDamp), 1.0, 0.1, 0.0, 0.0, 0.25, 0.75, 0.5, 0.0, note.audio(), 0.0, id});
}

const scsn_life* cellOf(void* net, bool dense) {
  return dense ? static_cast<PSCSNU*>(net)->alive : static_cast<PSCSNUX*>(net)->alive;
}

const double* weightsOf(void* net, bool dense) {
  return dense ? static_cast<PSCSNU*>(net)->ewin_use : static_cast<PSCSNUX*>(net)->ewin_use;
}

// Counts the engine-life memory the module asks for (Malloc and Calloc),
// forwarding to the engine's own services.
class RunMemoryMeter {
 public:
  explicit RunMemoryMeter(PLOVEX* h) : h_(h), malloc_(h->Malloc), calloc_(h->Calloc) {
    self = this;
    h->Malloc = [](PLOVEX* cs, size_t n) { return self->count(n, self->malloc_(cs, n)); };
    h->Calloc = [](PLOVEX* cs, size_t n) { return self->count(n, self->calloc_(cs, n)); };
  }
  ~RunMemoryMeter() {
    h_->Malloc = malloc_;
    h_->Calloc = calloc_;
    self = nullptr;
  }
  RunMemoryMeter(const RunMemoryMeter&) = delete;
  RunMemoryMeter& operator=(const RunMemoryMeter&) = delete;
  std::size_t bytes = 0;
  long blocks = 0;

 private:
  void* count(size_t n, void* p) {
    bytes += n;
    blocks++;
    return p;
  }
  static inline RunMemoryMeter* self = nullptr;
  PLOVEX* h_;
  void* (*malloc_)(PLOVEX*, size_t);
  void* (*calloc_)(PLOVEX*, size_t);
};

// Many notes, each with a network of either family longer than its
// family's window and readers of it: the module's engine-life memory does
// not grow after the first ones.
TEST(NoGrowth, ManyNotesOfLongNetworksWithReadersKeepEngineMemoryFlat) {
  Rig rig;
  rig.networkTables(4);
  auto first = rig.h.note("short networks");  // the family windows: 4 masses
  addNetwork(rig, *first, true, 9);
  addNetwork(rig, *first, false, 9);
  ASSERT_TRUE(first->init());
  rig.networkTables(12);
  rig.trajectory({0, 3, 7, 11});
  RunMemoryMeter meter(rig.h.engine.handle());
  const int notes = 100000;
  std::size_t settled = 0;
  long settledBlocks = 0;
  for (int k = 0; k < notes; k++) {
    auto note = rig.h.note("churn");
    addNetwork(rig, *note, true, 1);
    ScansArgs s;
    s.freq = 100;
    rig.scans(*note, s);
    addNetwork(rig, *note, false, 1);
    rig.h.add(*note, "xscans", {note->audio(), 1.0, 100.0, double(kTraj), 1.0, Omit{}});
    rig.h.add(*note, "xscanmap", {note->value(), note->value(), 1.0, 1.0, 1.0, 2.0});
    ASSERT_TRUE(note->init()) << "note " << k;
    ASSERT_TRUE(note->perform());
    note->end();
    if (k == 9) {
      settled = meter.bytes;
      settledBlocks = meter.blocks;
    }
  }
  EXPECT_GT(settled, 0u) << "the first notes take their windows and cells";
  EXPECT_EQ(meter.bytes, settled) << "engine-life bytes grew after the first notes";
  EXPECT_EQ(meter.blocks, settledBlocks);
  EXPECT_TRUE(rig.h.engine.graphs().empty());
}

// Networks longer than their family's window share one window per length,
// across notes and families; the family windows stay as they were.
TEST(NoGrowth, LongNetworksShareOneWindowPerLength) {
  Rig rig;
  std::vector<std::unique_ptr<NoteInstance>> notes;
  auto net = [&](int len, bool dense) {
    rig.networkTables(len);
    notes.push_back(rig.h.note());
    void* p = addNetwork(rig, *notes.back(), dense, static_cast<double>(notes.size()));
    EXPECT_TRUE(notes.back()->init());
    return weightsOf(p, dense);
  };
  const double* denseFamily = net(5, true);
  const double* extFamily = net(3, false);
  const double* nine = net(9, true);
  EXPECT_NE(nine, denseFamily);
  EXPECT_EQ(net(9, true), nine);
  EXPECT_EQ(net(9, false), nine) << "the families share windows of one length";
  const double* seven = net(7, false);
  EXPECT_NE(seven, nine);
  EXPECT_EQ(net(7, true), seven);
  EXPECT_EQ(std::vector<double>(nine, nine + 9), referenceWindow(9));
  EXPECT_EQ(std::vector<double>(seven, seven + 7), referenceWindow(7));
  EXPECT_EQ(net(4, true), denseFamily);
  EXPECT_EQ(net(2, false), extFamily);
  SCANSYN_GLOBALS* pp = rig.globals();
  EXPECT_EQ(pp->ewin_len, 5);
  EXPECT_EQ(pp->ewinx_len, 3);
  EXPECT_EQ(std::vector<double>(pp->ewin, pp->ewin + 5), referenceWindow(5));
}

// A network that registers after another's note ended takes its cell; the
// old network's readers still see their network gone.
TEST(NoGrowth, LifetimeCellsAreReusedAndOldReadersStayQuiet) {
  for (bool dense : {true, false}) {
    SCOPED_TRACE(dense ? "dense" : "extended");
    Rig rig;
    rig.networkTables(4);
    rig.trajectory({0, 1, 2, 3});
    auto oldNote = rig.h.note();
    void* old = addNetwork(rig, *oldNote, dense, 1);
    ASSERT_TRUE(oldNote->init());
    const scsn_life* cell = cellOf(old, dense);
    ASSERT_NE(cell, nullptr);
    auto readers = rig.h.note();
    double* out = readers->audio();
    rig.h.add(*readers, dense ? "scans" : "xscans", {out, 1.0, 100.0, double(kTraj), 1.0, Omit{}});
    ASSERT_TRUE(readers->init());
    oldNote->end();
    auto newNote = rig.h.note();
    void* fresh = addNetwork(rig, *newNote, dense, 2);  // another id: only the cell is shared
    ASSERT_TRUE(newNote->init());
    EXPECT_EQ(cellOf(fresh, dense), cell);
    for (int k = 0; k < 3; k++) {
      ASSERT_TRUE(newNote->perform());
      ASSERT_TRUE(readers->perform());
      for (int i = 0; i < rig.h.engine.handle()->ksmps; i++) ASSERT_EQ(out[i], 0.0);
    }
    rig.h.engine.flushReports();
    const std::string text = std::string(dense ? "scans" : "xscans") + ": network 1 has ended; output is silent\n";
    EXPECT_EQ(reportCount(rig.h.sink, text), 1);
  }
}

// A negative id of INT_MIN (from an id below the int range) names no table
// in either family, even when table 2147483647 exists.
TEST(OutputTableId, IntMinNamesNoTable) {
  for (bool dense : {true, false}) {
    for (double id : {-3e9, -2147483648.0, -1e300}) {
      SCOPED_TRACE(std::string(dense ? "dense" : "extended") + ", id " + std::to_string(id));
      Rig rig;
      rig.networkTables(4);
      rig.h.table(INT_MAX, std::vector<double>(8, 0.0));
      auto note = rig.h.note();
      void* p = addNetwork(rig, *note, dense, id);
      EXPECT_FALSE(note->init());
      EXPECT_EQ(rig.h.sink.initErrors(),
                std::vector<std::string>{dense ? "scanu: invalid id table" : "xscanu: invalid id table"});
      const double* out = dense ? static_cast<PSCSNU*>(p)->out : static_cast<PSCSNUX*>(p)->out;
      EXPECT_EQ(out, nullptr);
    }
  }
}

}  // namespace
