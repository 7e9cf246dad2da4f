// The positions a patch's networks pass through, redraw by redraw, for the
// browser tests of the view page to compare with what the page draws.  It
// runs the patch through the live period loop, not the offline render that
// made the page, and keeps every redraw itself.
//
// usage: view_reference PATCH MODULE NETWORK UPDATE...
// prints one JSON object: {"masses": N, "redraws": R, "frames": {"UPDATE": [x0, x1, ...], ...}}

#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/LivePerformer.h>
#include <plovex/perform/PreparedPatch.h>
#include <plovex/perform/Scheduler.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace plovex;
using namespace plovex::render;

// Every redraw of every graph, in the order the graphs opened.
class Recorder final : public GraphObserver {
 public:
  void opened(const WINDAT& w, std::string_view, int) override { graphs_.push_back({&w, {}}); }
  void drawn(const WINDAT& w) override {
    for (auto& g : graphs_)
      if (g.window == &w) g.frames.emplace_back(w.fdata, w.fdata + w.npts);
  }
  struct Graph {
    const WINDAT* window;
    std::vector<std::vector<double>> frames;
  };
  const std::vector<Graph>& graphs() const { return graphs_; }

 private:
  std::vector<Graph> graphs_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: view_reference PATCH MODULE NETWORK UPDATE...\n");
    return 2;
  }
  try {
    PreparedPatch prepared;
    prepared.patch = loadPatchFile(argv[1]);
    const PatchOptions& o = prepared.patch.options;
    Engine engine(EngineOptions{o.sampleRate, o.ksmps, prepared.patch.baseDir(), false, false});
    setUpEngine(engine, prepared, argv[2]);
    showEveryNetwork(prepared);
    Recorder recorder;
    engine.setGraphObserver(&recorder);
    RenderBus bus(o.channels, o.ksmps);
    engine.setUserData(&bus);
    const Schedule schedule = makeSchedule(prepared.patch);
    {
      LivePerformer performer(engine, prepared, bus, o.sampleRate);
      performer.prepare();
      for (std::int64_t p = 0; p < schedule.periods; ++p) {
        performer.settle();
        performer.runPeriod();
        performer.housekeep();
      }
    }
    engine.setUserData(nullptr);
    // The loop's trial set-ups open graphs that are never redrawn: only
    // networks that moved count.
    std::vector<const Recorder::Graph*> moved;
    for (const auto& g : recorder.graphs())
      if (!g.frames.empty()) moved.push_back(&g);
    const auto network = static_cast<std::size_t>(std::atoi(argv[3]));
    if (network >= moved.size()) {
      std::fprintf(stderr, "view_reference: %zu networks moved\n", moved.size());
      return 1;
    }
    const auto& frames = moved[network]->frames;
    std::printf("{\"masses\":%d,\"redraws\":%zu,\"frames\":{", moved[network]->window->npts, frames.size());
    for (int k = 4; k < argc; ++k) {
      const auto u = static_cast<std::size_t>(std::atoll(argv[k]));
      if (u >= frames.size()) continue;
      std::printf("%s\"%zu\":[", k > 4 ? "," : "", u);
      for (std::size_t i = 0; i < frames[u].size(); ++i) std::printf("%s%.17g", i ? "," : "", frames[u][i]);
      std::printf("]");
    }
    std::printf("}}\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "view_reference: %s\n", e.what());
    return 1;
  }
}
