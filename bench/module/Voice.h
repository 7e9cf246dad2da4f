#pragma once
// One note that holds a network and, optionally, a scanner reading it,
// through the real engine and the real module, with the kernels chosen by the
// host global the module reads at set-up.  The force is precomputed, so the
// timed loop runs only the engine and the module.

#include "scansyn.h"

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bench {

inline constexpr double kSampleRate = 44100.0;
inline constexpr int kBlock = 32;

enum class Family { Dense, Extended };
enum class Springs { Full, Ring };

struct VoiceConfig {
  Family family = Family::Dense;
  Springs springs = Springs::Full;
  int len = 128;
  double rate = 0.01;  // seconds between updates
  double ky = 0.0;     // the continuous hammer
  bool scanner = true; // one order-4 scanner over 128 points
  int kernels = SCSN_KERNELS_AUTO;
  bool flushDenormals = false;
  double force = 0.01;  // amplitude of the external force
  double damping = -0.005;
};

class Voice {
 public:
  explicit Voice(const VoiceConfig& config);
  // One control period.
  void period();
  // Only the scanner's performance function, once.
  void scanOnly();
  // An error when the network has blown up or never moved; empty if healthy.
  std::string health() const;
  const char* kernelName() const;
  // The largest |position| of the network now.
  double largestPosition() const;
  const VoiceConfig& config() const { return config_; }

 private:
  std::span<const double> positions() const;

  class Silence final : public plovex::ReportSink {
   public:
    void report(const plovex::Report&) override {}
  };

  VoiceConfig config_;
  Silence silence_;
  plovex::Engine engine_;
  std::unique_ptr<plovex::NoteInstance> note_;
  std::vector<double> forceTable_;
  std::size_t forceAt_ = 0;
  double* force_ = nullptr;
  double* out_ = nullptr;
  void* net_ = nullptr;
  void* scan_ = nullptr;
  const OENTRY* scanRow_ = nullptr;
};

}  // namespace bench
