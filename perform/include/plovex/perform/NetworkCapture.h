#pragma once
// The networks' positions while a patch runs, as a picture of their motion
// needs them: each graph a module redraws after an update is copied at most
// once per frame of a steady frame rate, with the time and the update it
// shows.  A long run keeps every second frame once the values kept would
// pass a budget (and so on), so memory stays bounded and frames stay evenly
// spaced.  Offline use: it allocates while the notes run.

#include <plovex/engine/Engine.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plovex::render {

inline constexpr double kViewFrameRate = 30.0;
// 2.4 M positions: a minute of a 1 024-mass network at 30 frames a second
// fits, and a page holding them stays a few megabytes.
inline constexpr std::size_t kMostCapturedValues = 2'400'000;
// A larger network keeps every k-th mass only.
inline constexpr int kMostDrawnMasses = 16384;

struct CapturedNetwork {
  std::string instrument;
  int note = 0;
  int ordinal = 0;  // which graph of its note, from 0: the note's first network statement
  int masses = 0;
  int massStep = 1;     // the masses kept are 0, massStep, 2 massStep, ...
  double opened = 0;    // seconds from the start of the run
  long long redraws = 0;
  std::vector<double> times;        // of each frame kept, seconds
  std::vector<long long> updates;   // the redraw each frame shows, counted from 0
  std::vector<std::int64_t> grid;   // the frame-grid slot each frame fills
  std::vector<double> positions;    // frame after frame, kept() values each
  int kept() const { return (masses + massStep - 1) / massStep; }
};

class NetworkCapture final : public GraphObserver {
 public:
  explicit NetworkCapture(double secondsPerPeriod, double frameRate = kViewFrameRate,
                          std::size_t budget = kMostCapturedValues);

  // The period about to run; frames are stamped with its start.
  void atPeriod(std::int64_t period) { now_ = static_cast<double>(period) * secondsPerPeriod_; }

  void opened(const WINDAT& window, std::string_view instrument, int note) override;
  void drawn(const WINDAT& window) override;

  const std::vector<CapturedNetwork>& networks() const { return networks_; }
  // The rate of the frames kept: the rate asked for, halved for each
  // thinning a long run needed.
  double frameRate() const { return baseRate_ / static_cast<double>(stride_); }

 private:
  struct Watched {
    const WINDAT* window;
    std::size_t network;
    std::int64_t nextSlot;  // the next grid slot this network fills
  };
  void thin();

  double secondsPerPeriod_;
  double baseRate_;
  std::size_t budget_;
  double now_ = 0;
  std::int64_t stride_ = 1;  // a power of two
  std::size_t values_ = 0;
  std::vector<CapturedNetwork> networks_;
  std::vector<Watched> watched_;
};

}  // namespace plovex::render
