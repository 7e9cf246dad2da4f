#pragma once
// A small CLAP host for the plug-in tests, on the CLAP headers DPF ships:
// loads the .clap with dlopen, creates and activates the instrument, sends
// it MIDI and parameter events by frame, processes in place or not, and
// saves and loads its state through streams.

#include "clap/entry.h"
#include "clap/ext/gui.h"
#include "clap/ext/params.h"
#include "clap/ext/timer-support.h"
#include "clap/ext/state.h"
#include "clap/ext/latency.h"
#include "clap/plugin-factory.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plovex::plugin::test {

struct ClapEvent {
  std::uint32_t frame = 0;  // within the block
  enum Kind { Midi, Param } kind = Midi;
  std::uint8_t data[3]{};
  clap_id param = 0;
  double value = 0;
};

class ClapLibrary {
 public:
  explicit ClapLibrary(const std::filesystem::path& file);
  ~ClapLibrary();
  const clap_plugin_factory_t* factory() const { return factory_; }

 private:
  void* handle_ = nullptr;
  const clap_plugin_entry_t* entry_ = nullptr;
  const clap_plugin_factory_t* factory_ = nullptr;
};

class ClapInstance {
 public:
  static constexpr std::uint32_t kMaxBlock = 4096;
  explicit ClapInstance(const ClapLibrary& lib);
  ~ClapInstance();
  ClapInstance(const ClapInstance&) = delete;
  ClapInstance& operator=(const ClapInstance&) = delete;

  bool activate(double rate, std::uint32_t maxBlock = kMaxBlock);
  void deactivate();
  // One block: the events (sorted by frame) then `frames` of audio; the
  // outputs are appended to left and right.  In place: the outputs are
  // written over the input buffers.
  bool process(std::uint32_t frames, const std::vector<ClapEvent>& events, bool inPlace = false);

  const clap_plugin_params_t* params() const { return params_; }
  std::uint32_t latency() const;
  std::string save() const;
  bool load(const std::string& bytes) const;
  const clap_plugin_t* get() const { return plugin_; }

  std::vector<float> left, right;

 private:
  clap_host_t host_{};
  const clap_plugin_t* plugin_ = nullptr;
  const clap_plugin_params_t* params_ = nullptr;
  const clap_plugin_state_t* state_ = nullptr;
  const clap_plugin_latency_t* latency_ = nullptr;
  bool active_ = false;
  std::vector<float> buffers_[4];
  std::int64_t steady_ = 0;
};

}  // namespace plovex::plugin::test
