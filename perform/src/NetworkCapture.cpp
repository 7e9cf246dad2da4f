/*
 * Records the mass positions of each opened network's window as timed frames on a grid of slots,
 * baseRate_ slots a second. opened() adds a record and a watch on the window, drawn() stores a
 * frame once the watch's next slot has come, and thin() widens the grid when the stored values
 * pass the budget. One stride_ serves all networks, so a long or crowded render loses frame rate
 * in each of them alike.
 */
#include <plovex/perform/NetworkCapture.h>

#include <algorithm>
#include <cmath>

namespace plovex::render {

NetworkCapture::NetworkCapture(double secondsPerPeriod, double frameRate, std::size_t budget)
    : secondsPerPeriod_(secondsPerPeriod), baseRate_(frameRate > 0 ? frameRate : kViewFrameRate), budget_(budget) {}

void NetworkCapture::opened(const WINDAT& window, std::string_view instrument, int note) {
  CapturedNetwork n;
  n.instrument = std::string(instrument);
  n.note = note;
  // Counts the networks this note of this instrument has opened before, so the first gets 0.
  n.ordinal = static_cast<int>(std::count_if(networks_.begin(), networks_.end(), [&](const CapturedNetwork& o) {
    return o.note == note && o.instrument == instrument;
  }));
  n.masses = std::max(0, window.npts);
  // Rounded up, so a frame holds at most kMostDrawnMasses positions.
  n.massStep = std::max(1, (n.masses + kMostDrawnMasses - 1) / kMostDrawnMasses);
  n.opened = now_;
  networks_.push_back(std::move(n));
  watched_.push_back({&window, networks_.size() - 1, 0});
}

void NetworkCapture::drawn(const WINDAT& window) {
  // The latest window first: a note's networks are usually the newest.
  const auto it = std::find_if(watched_.rbegin(), watched_.rend(), [&](const Watched& w) { return w.window == &window; });
  if (it == watched_.rend() || window.fdata == nullptr) return;
  CapturedNetwork& n = networks_[it->network];
  // Counted even when no frame is stored, so updates tells which redraw a frame shows.
  const long long update = n.redraws++;
  // The small addend keeps a time on a slot boundary from falling into the slot before.
  const auto slot = static_cast<std::int64_t>(std::floor(now_ * baseRate_ + 1e-9));
  if (slot < it->nextSlot) return;
  n.times.push_back(now_);
  n.updates.push_back(update);
  // The slot that was due, not the one reached: it is a multiple of stride_, as thin() needs. A
  // network's first frame gets 0 and so outlives each thinning.
  n.grid.push_back(it->nextSlot);
  for (int i = 0; i < n.masses; i += n.massStep) n.positions.push_back(window.fdata[i]);
  values_ += static_cast<std::size_t>(n.kept());
  // The next multiple of the stride after this slot: with stride 4, slot 9 leads to 12.
  it->nextSlot = (slot / stride_ + 1) * stride_;
  if (values_ > budget_) thin();
}

// Keeps the frames whose slot is a multiple of the doubled stride.
void NetworkCapture::thin() {
  // First frames are never dropped and may alone exceed the budget; the bound on the stride ends
  // the loop then.
  while (values_ > budget_ && stride_ < (std::int64_t{1} << 40)) {
    stride_ *= 2;
    values_ = 0;
    for (CapturedNetwork& n : networks_) {
      const auto k = static_cast<std::size_t>(n.kept());
      std::size_t out = 0;
      for (std::size_t f = 0; f < n.times.size(); ++f) {
        if (n.grid[f] % stride_ != 0) continue;
        // Frames are moved down in place; out never passes f, so no unread frame is overwritten.
        n.times[out] = n.times[f], n.updates[out] = n.updates[f], n.grid[out] = n.grid[f];
        std::copy_n(n.positions.begin() + static_cast<std::ptrdiff_t>(f * k), k, n.positions.begin() + static_cast<std::ptrdiff_t>(out * k));
        ++out;
      }
      n.times.resize(out), n.updates.resize(out), n.grid.resize(out), n.positions.resize(out * k);
      values_ += out * k;
    }
    // Rounded up to the new stride: 6 becomes 8 when the stride goes from 2 to 4. Otherwise the
    // next frame would carry a slot off the grid.
    for (Watched& w : watched_) w.nextSlot = (w.nextSlot + stride_ - 1) / stride_ * stride_;
  }
}

}  // namespace plovex::render
