/*
 * Draws a one-line progress bar that rewrites itself with a carriage return, and wipes it so that
 * other text can take the line. A total of zero or less disables it, which also keeps update from
 * dividing by zero.
 */
#include <plovex/output/Progress.h>

namespace plovex::render {

Progress::Progress(std::FILE* out, bool enabled, std::int64_t total, double secondsPerStep)
    : out_(out), enabled_(enabled && total > 0), total_(total), secondsPerStep_(secondsPerStep) {}

void Progress::update(std::int64_t done) {
  if (!enabled_) return;
  const int permille = static_cast<int>(done * 1000 / total_);
  const auto now = std::chrono::steady_clock::now();
  // Draws at most every 100 ms and when the permille changed, but lets 1000 through so the full
  // bar appears.
  if (permille == lastPermille_ || (shown_ && now - lastDraw_ < std::chrono::milliseconds(100) && permille < 1000)) return;
  lastPermille_ = permille;
  lastDraw_ = now;
  constexpr int kWidth = 40;
  const int filled = permille * kWidth / 1000;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '=' : (i == filled ? '>' : ' ');
  bar[kWidth] = '\0';
  std::fprintf(out_, "\r[%s] %3d%% %8.2f / %.2f s", bar, permille / 10, static_cast<double>(done) * secondsPerStep_,
               static_cast<double>(total_) * secondsPerStep_);
  std::fflush(out_);
  shown_ = true;
}

void Progress::wipe() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
  // Makes the next update draw again even at an unchanged permille.
  lastPermille_ = -1;
}

void Progress::finish() { wipe(); }

}  // namespace plovex::render
