#pragma once
// A test opcode whose set-up and performance functions run what the test
// sets, and a bare engine to run it in.

#include "Harness.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plovex::test {

// Record of the probe opcode: up to eight argument slots, then its state.
struct Probe {
  OPDS h;
  double* slots[8];
  AUXCH aux;
  int calls;
};

using ProbeFn = std::function<int(PLOVEX*, Probe&)>;

struct ProbeHooks {
  ProbeFn init, control, audio;
};

// The functions every probe row calls; cleared by ProbeTest.
ProbeHooks& probeHooks();

// A probe row: all three functions present; `thread` says which passes run.
OENTRY probeRow(const char* name, const char* outypes, const char* intypes, uint16_t thread = 7);

// An engine without modules, its reports captured.
class ProbeTest : public ::testing::Test {
 protected:
  explicit ProbeTest(EngineOptions options = {}) : engine(std::move(options)) {
    engine.setReportSink(&sink);
    probeHooks() = {};
  }
  ~ProbeTest() override { probeHooks() = {}; }

  std::unique_ptr<NoteInstance> note(std::string instrument = "probe", double start = 0.0) {
    return std::make_unique<NoteInstance>(engine, std::move(instrument), ++notes_, start);
  }
  Probe& add(NoteInstance& n, const OENTRY& row, const std::vector<Arg>& args = {}) {
    return *static_cast<Probe*>(n.add(row, args));
  }
  std::vector<ReportKind> kinds() const {
    std::vector<ReportKind> out;
    for (const auto& r : sink.reports) out.push_back(r.kind);
    return out;
  }

  // The sink outlives the engine, which may still deliver a pending report
  // when it ends.
  CaptureSink sink;
  Engine engine;

 private:
  int notes_ = 0;
};

}  // namespace plovex::test
