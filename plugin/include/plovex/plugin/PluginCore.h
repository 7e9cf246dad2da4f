#pragma once
// The instrument behind every plug-in format, free of any plug-in
// framework.  The host's control threads load patches (read, checked and set
// up there, never on the audio thread) and save or restore the state; the
// audio thread runs whole control periods of the patch in hand, and takes a
// newly loaded patch at a period boundary through an atomic hand-over.  A
// housekeeping thread of its own frees the patch given up, tops up the
// performer's reserves and writes the patch's reports to the host's log.
//
// Periods and host blocks: a period of ksmps frames runs once its input (the
// stereo input bus, read by in(1) and in(2)) has all come in, and is heard
// during the next one, so the output lags by
// exactly ksmps frames (the latency reported).  Each MIDI event goes to the
// period that holds its frame: the period of frame t is floor(t / ksmps),
// counted from activation, whatever the host's block sizes.  When the
// host's transport starts rolling, the count goes on from its position
// instead: periods start on the timeline's multiples of ksmps, so a
// session plays and exports alike whatever the host ran before the roll
// (Ardour runs a different number of frames before an export now and then).
//
// A period with a sample that is not finite or lies 120 dB past full scale
// is silenced, every note is ended (the next one sets its network up
// afresh), and the log says so once for the patch.

#include <plovex/plugin/LoadedPatch.h>
#include <plovex/plugin/PluginState.h>

#include <plovex/perform/SpscRing.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace plovex::plugin {

struct MidiMessage {
  std::uint32_t frame = 0;  // within the block
  std::uint8_t size = 0;
  std::array<std::uint8_t, 3> data{};
};

// A factory patch: a file of the bundle's presets folder.
struct Preset {
  std::string name;
  std::string description;  // one line
  std::filesystem::path file;
};

class PluginCore {
 public:
  // `resources`: the folder beside the plug-in binary that holds
  // libscansyn.so and presets/.  Loads the first preset (the default).
  PluginCore(std::filesystem::path resources, double sampleRate, LogLine log);
  ~PluginCore();
  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;

  // ---- Control threads (never the audio thread) ----
  // False when the patch is refused: the one playing goes on, the status
  // and the log say why.
  bool loadFile(const std::filesystem::path& patch);
  bool loadPreset(std::size_t index);
  // False when the blob is refused: the default patch loads.
  bool restore(std::string_view blob);
  std::string save() const;
  // The host's rate changed (not while processing): the patch is set up
  // again at the new one.
  void setSampleRate(double rate);
  // One line: the patch playing, or the last refusal.
  std::string status() const;
  std::string patchPath() const;
  const std::vector<Preset>& presets() const { return presets_; }

  // ---- Audio thread (the controls from any thread) ----
  void process(std::span<const float* const> in, std::span<float* const> out, std::uint32_t frames,
               std::span<const MidiMessage> midi);
  // Control `index` (0..15) of the fixed bank, 0..1 over the range of the
  // patch's [[param]] of that place; it applies from the next period.  A
  // control counts as moved once it gets a value other than the last it
  // got (at first its default, 0.5): a host that sends every control's
  // value again with a session does not move them.
  void setControl(int index, float value);
  float control(int index) const;
  void setMasterDb(float db);
  // The host's transport: a stop releases every note.
  void setPlaying(bool playing);
  // The same, from a host that says where its transport is (`frame`, the
  // timeline position of the block's first frame): a start also aligns the
  // periods to the timeline (see above).
  void setTransport(bool playing, std::uint64_t frame);
  // Frames the output lags: ksmps of the patch in hand (or of the one being
  // handed over).
  std::uint32_t latency() const { return latency_.load(std::memory_order_relaxed); }

  // For tests: wait until the patch last loaded plays (the audio thread has
  // taken it) — only meaningful while process() is being called.
  bool handedOver() const { return pending_.load() == nullptr; }

 private:
  bool publish(const PluginState& source);  // loads and hands over, or false
  void runPeriod(LoadedPatch& p);
  void takeOver();  // audio thread: the pending patch, at a period boundary
  void alignTo(std::int64_t frame);  // audio thread: periods onto the timeline
  void housekeep();
  void say(const std::string& line) const;

  std::filesystem::path resources_;
  std::filesystem::path module_;
  std::vector<Preset> presets_;
  LogLine log_;

  mutable std::mutex control_;  // the control side's fields below
  double rate_;
  std::unique_ptr<PluginState> current_;  // of the patch last handed over
  std::string status_;

  std::atomic<LoadedPatch*> pending_{nullptr};  // control -> audio
  render::SpscRing<LoadedPatch*, 16> retired_;  // audio -> housekeeper
  std::atomic<LoadedPatch*> live_{nullptr};     // owned by the audio thread
  std::atomic<std::uint32_t> latency_{0};

  // Audio thread.
  int fill_ = 0;  // frames of the period in hand gathered
  double gain_ = 1.0;
  bool playing_ = false;
  std::int64_t rollFrom_ = -1;  // the transport's position at its start, until aligned
  std::array<std::atomic<float>, kControls> controls_{};  // NaN: not moved
  std::array<std::atomic<float>, kControls> lastSent_{};  // the last value the host sent
  std::atomic<std::uint32_t> moved_{0};                   // controls to apply, one bit each
  void applyControls(LoadedPatch& p);
  std::atomic<float> masterDb_{0.0f};

  std::mutex wake_;
  std::condition_variable wakeUp_;
  bool stop_ = false;
  std::thread housekeeper_;
};

// The factory patches of a folder, by file name: each file's first line
// reads "# NAME — DESCRIPTION"; files without one are left out.
std::vector<Preset> findPresets(const std::filesystem::path& folder);

// The folder of the binary that holds this code (the plug-in's own, found
// with dladdr), never the working directory.
std::filesystem::path folderOfThisBinary();

}  // namespace plovex::plugin
