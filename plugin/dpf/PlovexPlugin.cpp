// The instrument as a DPF plug-in: one class for LV2, CLAP and VST3.  It
// only translates between DPF and PluginCore, which does the work.
//
// Parameters: Control 1 ... Control 16 (0 to 1, bound in order to the
// patch's [[param]]s), Master level (dB), and an output that is 1 while the
// last patch asked for was refused.  States: "patch" (a file path: LV2's
// patch:Path, which hosts offer as a file chooser), "state" (the patch and
// every file it reads, for the session) and "status" (read only, one line).

#include "DistrhoPlugin.hpp"
#include "extra/Base64.hpp"

#include <plovex/plugin/PluginCore.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

START_NAMESPACE_DISTRHO

namespace {

using plovex::plugin::kControls;

// The enum order is the parameter index the host sees: the controls come first from 0, so with 16
// of them the master is 16, the refused flag 17 and the count 18. Inserting an entry shifts the
// indices after it.
enum : uint32_t { kMaster = kControls, kRefused, kParameterCount };
enum : uint32_t { kStatePatch, kStateBlob, kStateStatus, kStateCount };

void toHostLog(const std::string& line) { std::fprintf(stderr, "plovex-scansyn: %s\n", line.c_str()); }

}  // namespace

class PlovexPlugin : public Plugin {
 public:
  PlovexPlugin() : Plugin(kParameterCount, 0, kStateCount) {
    // core_ stays null here, so the overrides that use it check for null first.
    if (isDummyInstance()) return;  // made only to describe the plug-in
    core_ = std::make_unique<plovex::plugin::PluginCore>(plovex::plugin::folderOfThisBinary(), getSampleRate(), toHostLog);
    reported_ = core_->latency();
    setLatency(reported_);
    // Room is taken once, up front, so that push_back in run() does not allocate on the audio
    // thread.
    midi_.reserve(kMaxMidi);
  }

 protected:
  const char* getLabel() const override { return "plovex_scansyn"; }
  const char* getDescription() const override {
    return "Scanned synthesis: networks of masses and springs struck, plucked or bowed by MIDI notes, played from any Plovex patch.";
  }
  const char* getMaker() const override { return "Plovex"; }
  const char* getLicense() const override { return "ISC"; }
  // d_version packs one byte per part, so 0.1.0 becomes 0x000100, which is 256.
  uint32_t getVersion() const override { return d_version(0, 1, 0); }
  int64_t getUniqueId() const override { return d_cconst('P', 's', 'S', 'y'); }

  void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
    // Puts both channels of a direction in one stereo group; the base call then fills in the names
    // and symbols.
    port.groupId = kPortGroupStereo;
    Plugin::initAudioPort(input, index, port);
  }

  void initParameter(uint32_t index, Parameter& p) override {
    // Indices count from 0 but names from 1: index 0 is "Control 1" with the symbol "control1".
    // Hosts may store symbols, so they should stay stable.
    if (index < kControls) {
      p.hints = kParameterIsAutomatable;
      p.name = String("Control ") + String(index + 1);
      p.symbol = String("control") + String(index + 1);
      p.ranges = ParameterRanges(0.5f, 0.0f, 1.0f);
    } else if (index == kMaster) {
      p.hints = kParameterIsAutomatable;
      p.name = "Master level";
      p.symbol = "master";
      p.unit = "dB";
      p.ranges = ParameterRanges(0.0f, -60.0f, 12.0f);
    } else if (index == kRefused) {
      p.hints = kParameterIsOutput | kParameterIsBoolean;
      p.name = "Patch refused";
      p.symbol = "refused";
      p.ranges = ParameterRanges(0.0f, 0.0f, 1.0f);
    }
  }

  void initState(uint32_t index, State& s) override {
    switch (index) {
      case kStatePatch:
        s.key = "patch";
        s.label = "Patch file";
        s.hints = kStateIsFilenamePath;
        break;
      case kStateBlob:
        s.key = "state";
        s.label = "Patch and its files";
        // The saved bytes are binary, so they travel as Base64 text, and this state is not sent to
        // the editor.
        s.hints = kStateIsOnlyForDSP | kStateIsBase64Blob;
        break;
      case kStateStatus:
        s.key = "status";
        s.label = "Status";
        s.hints = kStateIsHostReadable;
        break;
    }
    s.defaultValue = "";
  }

  float getParameterValue(uint32_t index) const override {
    if (core_ == nullptr) return index == kMaster ? 0.0f : 0.5f;
    if (index < kControls) return core_->control(static_cast<int>(index));
    if (index == kMaster) return master_;
    if (index == kRefused) return refused_ ? 1.0f : 0.0f;
    return 0.0f;
  }

  void setParameterValue(uint32_t index, float value) override {
    if (core_ == nullptr) return;
    if (index < kControls) core_->setControl(static_cast<int>(index), value);
    if (index == kMaster) {
      master_ = value;
      core_->setMasterDb(value);
    }
  }

  String getState(const char* key) const override {
    if (core_ == nullptr) return String();
    const String k(key);
    if (k == "patch") return String(core_->patchPath().c_str());
    if (k == "status") return String(core_->status().c_str());
    if (k == "state") {
      // The length is passed explicitly because the blob may contain zero bytes, which would end a
      // C string early. setState decodes the same form.
      const std::string blob = core_->save();
      return String::asBase64(blob.data(), blob.size());
    }
    return String();
  }

  void setState(const char* key, const char* value) override {
    if (core_ == nullptr || value == nullptr) return;
    const String k(key);
    if (k == "patch") {
      // An empty value is the default and means no patch was chosen. A path equal to the one the
      // core already reports is skipped too, so a host that sends it again does not cause a
      // reload.
      if (*value == '\0' || core_->patchPath() == value) return;
      // Overwritten by each attempt, so a later patch that loads clears the flag shown by the
      // output parameter.
      refused_ = !core_->loadFile(value);
    } else if (k == "state") {
      if (*value == '\0') return;
      const std::vector<uint8_t> blob = d_getChunkFromBase64String(value);
      refused_ = !core_->restore(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    } else {
      return;
    }
    // The editor shows the outcome ("status" itself is ignored above).
    updateStateValue("status", core_->status().c_str());
  }

  void sampleRateChanged(double rate) override {
    if (core_ == nullptr) return;
    // The rate goes in first, so that the latency read next is the one the core gives for the new
    // rate.
    core_->setSampleRate(rate);
    setLatency(core_->latency());
  }

  void activate() override {
    if (core_ != nullptr) setLatency(core_->latency());
  }

  // Passes the transport, then the MIDI and audio of one block to the core, and afterwards tells
  // the host if the latency changed. The transport is set before process so that the block is
  // rendered with its own position.
  void run(const float** inputs, float** outputs, uint32_t frames, const MidiEvent* events, uint32_t count) override {
    if (core_ == nullptr) {
      for (int c = 0; c < 2; ++c) std::fill(outputs[c], outputs[c] + frames, 0.0f);
      return;
    }
    const TimePosition& t = getTimePosition();
    core_->setTransport(t.playing, t.frame);
    midi_.clear();
    // Stops at kMaxMidi messages, the reserved capacity; later events in the block are dropped
    // rather than making the vector grow.
    for (uint32_t i = 0; i < count && midi_.size() < kMaxMidi; ++i) {
      const MidiEvent& e = events[i];
      // MidiMessage is filled with one to three bytes, so empty events and longer ones, such as
      // most system exclusive messages, are skipped.
      if (e.size == 0 || e.size > 3) continue;
      plovex::plugin::MidiMessage m;
      m.frame = e.frame;
      m.size = static_cast<uint8_t>(e.size);
      for (uint32_t b = 0; b < e.size; ++b) m.data[b] = e.data[b];
      midi_.push_back(m);
    }
    const float* in[2] = {inputs[0], inputs[1]};
    float* out[2] = {outputs[0], outputs[1]};
    core_->process(in, out, frames, midi_);
    const uint32_t latency = core_->latency();
    // The host is told only when the value differs from the last one noted here, since a latency
    // change can make a host rework its delay compensation.
    if (latency != reported_) {
      reported_ = latency;
      setLatency(latency);
    }
  }

 private:
  static constexpr std::size_t kMaxMidi = 2048;
  std::unique_ptr<plovex::plugin::PluginCore> core_;
  std::vector<plovex::plugin::MidiMessage> midi_;
  // The last value the host set, kept here so getParameterValue can return it without asking the
  // core.
  float master_ = 0.0f;
  // Atomic because setState writes it while the host may read the output parameter from another
  // thread.
  std::atomic<bool> refused_{false};
  uint32_t reported_ = 0;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlovexPlugin)
};

Plugin* createPlugin() { return new PlovexPlugin(); }

END_NAMESPACE_DISTRHO
