#pragma once
// The period loop of a patch played from MIDI: live messages and those of a
// MIDI file start and release notes and move the controllers, the patch's
// own [[note]] list plays as scheduled, and every period runs the sounding
// notes in their order.  `plovex play` runs it on the audio thread and
// `plovex render --midi` in a plain loop, with the same messages on the same
// periods, so both give the same samples.
//
// Everything a period needs is made before the first one (prepare()): one
// trial set-up of every instrument measures its instance memory; every note
// of the list and two voices for each voice a [midi] entry allows are built
// ahead with that much memory reserved; run memory comes from reserved
// chunks.  On the audio thread notes only start again (NoteInstance::
// restart), set up, perform and end: no allocation, no lock, no I/O.
// housekeep(), off the audio thread, tops the reserves up and gives larger
// instance memory to voices whose set-up came near the end of theirs.
//
// Voice limit: a [midi] entry holds at most `voices` notes; a note-on beyond
// that releases the oldest held note of the entry (its release still
// sounds).  A voice in release whose slot is needed by a new note is ended
// at once, oldest first; a note-on that finds no slot at all is dropped and
// counted.

#include <plovex/perform/NoteBuilder.h>
#include <plovex/perform/PreparedPatch.h>
#include <plovex/perform/SpscRing.h>

#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/MidiInput.h>
#include <plovex/perform/Scheduler.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace plovex::render {

class LivePerformer {
 public:
  // The engine runs at `sampleRate` with the patch's ksmps; `bus` is the
  // engine's user data.
  LivePerformer(Engine& engine, const PreparedPatch& prepared, RenderBus& bus, double sampleRate);
  ~LivePerformer();
  LivePerformer(const LivePerformer&) = delete;
  LivePerformer& operator=(const LivePerformer&) = delete;

  // Off the audio thread, before the first period.  Throws EngineError.
  void prepare();

  // A channel message, for the period that runs next.
  void take(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  // Every held note gets its note-off (the end of a MIDI file).
  void releaseAll();
  // Every note ends at once, without release: a network that blew up is
  // silenced, and the next note sets up afresh.
  void endAll();
  // Moves [[param]] number `index` (0-based) toward `value` (its units,
  // kept within its range) from the next period on; its smoothing applies.
  // A controller message of the param's `cc` does the same.  Without
  // `glide` it is there at once.
  void setParam(int index, double value, bool glide = true);
  // Ends the notes whose end falls on the period about to run; call it
  // after the period's messages, before asking idle() and before runPeriod.
  void settle();
  // One control period into the bus, after settle().  RunAborted passes
  // through.
  void runPeriod();
  // No note sounds, none waits to set up, and the list has none left.
  bool idle() const;
  std::int64_t period() const { return period_; }

  // Off the audio thread, from time to time.
  void housekeep();

  long droppedNotes() const { return dropped_.load(std::memory_order_relaxed); }
  long stolenVoices() const { return stolen_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::int64_t kHeld = std::numeric_limits<std::int64_t>::max();

  struct Voice {
    std::unique_ptr<NoteInstance> note;
    std::vector<PFieldSlot> pfields;
    int instrIndex = 0;
    int map = -1;  // its [midi] entry; -1 for a note of the list
    double start = 0;
    int number = 0;
    std::int64_t firstPeriod = 0;
    std::int64_t endPeriod = 0;  // kHeld until its note-off
    std::int64_t releasedAt = 0;  // the period its release started
    NoteRelease release;          // told to its envelopes
    bool sustained = false;       // its note-off came while the sustain pedal was down
    int channel = 0;             // 0..15
    int key = -1;
    int voiceNumber = 0;         // p8: 1.. over every voice of every entry
    bool busy = false;           // sounding, or waiting to set up
    bool growing = false;        // with the housekeeper, for more memory
    bool pendingInit = false;
  };

  void noteOn(int channel, int key, int velocity);
  void noteOff(int channel, int key);
  // Its note-off: the release of its [midi] entry starts this period.
  void release(Voice& v);
  // The period a released note ends: its entry's release or its
  // envelopes', whichever lasts longer.
  std::int64_t releaseEnd(const Voice& v) const;
  // A note-off of the list: a note whose envelopes release sounds on.
  bool extendForRelease(Voice& v);
  void pedal(int channel, bool down);
  void startVoice(Voice& v);
  // Ends every active note whose end period is `last` or before.
  void endDue(std::int64_t last);
  void endVoice(Voice& v);
  Voice* freeVoice(int map);
  std::size_t measure(const Program& prog, const Note& note);

  Engine& engine_;
  const PreparedPatch& prepared_;
  RenderBus& bus_;
  MidiInput input_;
  SoundCache sounds_;  // what soundin reads in the trial set-ups
  double sampleRate_;
  int ksmps_;
  std::vector<std::int64_t> releasePeriods_;  // per [midi] entry
  std::array<int, 16> mapOfChannel_{};        // -1: the channel plays nothing
  std::vector<double> paramTargets_;          // where each [[param]] goes
  std::vector<double> paramSteps_;            // the share of the way it goes each period
  std::array<bool, 16> pedalDown_{};          // controller 64 at 64 or more

  std::vector<std::unique_ptr<Voice>> listNotes_;  // in schedule order
  std::size_t nextList_ = 0;
  std::vector<std::unique_ptr<Voice>> voices_;     // of the [midi] entries
  std::vector<Voice*> active_;                     // busy voices in run order; capacity for all
  int nextNumber_ = 1;
  std::int64_t period_ = 0;

  SpscRing<Voice*, 8192> toGrow_;  // audio thread -> housekeeper
  SpscRing<Voice*, 8192> grown_;   // housekeeper -> audio thread
  std::atomic<long> dropped_{0};
  std::atomic<long> stolen_{0};
};

}  // namespace plovex::render
