#pragma once
// One patch made ready to play in the plug-in, off the audio thread: read
// (with every file it reads captured for the state), checked, set up on an
// engine of its own at the host's rate, its notes prepared.  The audio
// thread then only runs periods of it.

#include <plovex/plugin/PluginState.h>

#include <plovex/engine/Engine.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/LivePerformer.h>
#include <plovex/perform/PreparedPatch.h>
#include <plovex/perform/ReportSources.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plovex::plugin {

// The plug-in's outputs and inputs.
inline constexpr int kOutputs = 2;
inline constexpr int kInputs = 2;

// Why a patch could not be loaded, in the words a user reads
// (file:line:col first where there is a place).
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where the lines a patch reports go (the host's log).
using LogLine = std::function<void(const std::string&)>;

class LoadedPatch {
 public:
  // Loads `source.patchPath`, serving the files `source` holds instead of
  // the disk.  Throws LoadError.
  static std::unique_ptr<LoadedPatch> load(const PluginState& source, double sampleRate, const std::filesystem::path& module,
                                           LogLine log);
  ~LoadedPatch();
  LoadedPatch(const LoadedPatch&) = delete;
  LoadedPatch& operator=(const LoadedPatch&) = delete;

  const PluginState& state() const { return state_; }
  const render::Patch& patch() const { return prepared_.patch; }
  int ksmps() const { return prepared_.patch.options.ksmps; }
  int channels() const { return prepared_.patch.options.channels; }
  double sampleRate() const { return rate_; }
  Engine& engine() { return *engine_; }
  render::RenderBus& bus() { return *bus_; }
  render::LivePerformer& performer() { return *performer_; }

  // Audio thread: the output of the period before (channel after channel),
  // and the input gathered for the period in hand.
  std::vector<float> lastPeriod;
  std::vector<float> input;
  std::atomic<bool> blewUp{false};  // a period was not finite
  std::atomic<bool> aborted{false}; // the run ended (a fatal report); silent from then on
  bool blowUpSaid = false;          // housekeeper only

 private:
  LoadedPatch() = default;

  class Log final : public ReportSink {
   public:
    void report(const Report& r) override;
    LogLine line;
    const render::ReportSources* sources = nullptr;
  };

  PluginState state_;
  double rate_ = 0;
  render::PreparedPatch prepared_;
  std::optional<render::ReportSources> sources_;
  Log log_;  // outlives the engine, which reports to it until it ends
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<render::RenderBus> bus_;
  std::unique_ptr<render::LivePerformer> performer_;
};

}  // namespace plovex::plugin
