/*
 * Renders a patch from a MIDI feed, one period per turn of a single loop. Each turn hands the
 * feed's events to the performer, decides whether to stop, fills the inputs, runs the period and
 * writes the bus.
 */
#include "MidiRender.h"

#include <algorithm>

namespace plovex::render {

void renderMidi(Engine& engine, const PreparedPatch& prepared, MidiFeed& feed, AudioWriter& writer, Progress& progress,
                std::optional<std::int64_t> frames, const SoundData* input, NetworkCapture* capture) {
  const PatchOptions& o = prepared.patch.options;
  RenderBus bus(o.channels, o.ksmps, o.inputs);
  engine.setUserData(&bus);
  // Locals go in reverse order: first the performer, then this, then the bus, so the engine never
  // keeps a pointer to a dead bus.
  struct Detach {
    Engine& e;
    ~Detach() { e.setUserData(nullptr); }
  } detach{engine};
  LivePerformer performer(engine, prepared, bus, o.sampleRate);
  performer.prepare();
  std::int64_t written = 0;
  for (;;) {
    feed.feed(performer);
    performer.settle();
    const bool inputLeft = input != nullptr && written < input->frames();
    if (frames ? written >= *frames : feed.done() && performer.idle() && !inputLeft) break;
    if (input != nullptr) fillInputs(bus, *input, performer.period());
    if (capture != nullptr) capture->atPeriod(performer.period());
    performer.runPeriod();
    // A stated length may end inside a period: 100 frames at ksmps 64 are written as 64 and 36.
    const std::int64_t n = frames ? std::min<std::int64_t>(o.ksmps, *frames - written) : o.ksmps;
    writer.write(bus.samples, static_cast<std::size_t>(n));
    written += n;
    progress.update(performer.period());
    performer.housekeep();
  }
}

}  // namespace plovex::render
