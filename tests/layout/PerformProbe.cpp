// A program made from the performing core alone: it loads a patch, sets it
// up on an engine and plays its [[note]] list period by period into the
// core's buffers, as a plug-in would, then prints how many periods ran and
// the peak it saw.  The layout test links nothing else into it, so what it
// needs (readelf -d) is what a plug-in built on the core needs.
//
// usage: perform_probe PATCH MODULE

#include <plovex/engine/Engine.h>
#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/LivePerformer.h>
#include <plovex/perform/PreparedPatch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  using namespace plovex;
  using namespace plovex::render;
  if (argc != 3) {
    std::fprintf(stderr, "usage: perform_probe PATCH MODULE\n");
    return 2;
  }
  try {
    PreparedPatch prepared;
    prepared.patch = loadPatchFile(argv[1]);
    const PatchOptions& o = prepared.patch.options;
    Engine engine(EngineOptions{o.sampleRate, o.ksmps, prepared.patch.baseDir(), false});
    setUpEngine(engine, prepared, argv[2]);
    RenderBus bus(o.channels, o.ksmps);
    engine.setUserData(&bus);
    LivePerformer performer(engine, prepared, bus, o.sampleRate);
    performer.prepare();
    double peak = 0;
    long periods = 0;
    for (; periods < 1000000; ++periods) {
      performer.settle();
      if (performer.idle()) break;
      performer.runPeriod();
      for (double s : bus.samples) peak = std::max(peak, std::fabs(s));
      performer.housekeep();
    }
    engine.setUserData(nullptr);
    std::printf("periods %ld peak %.6g\n", periods, peak);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "perform_probe: %s\n", e.what());
    return 1;
  }
}
