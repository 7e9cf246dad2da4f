/*
 * Measures the integrated loudness of a finished audio file by feeding it block by block from
 * libsndfile to libebur128, then words the result. Failures return nothing and put the reason in
 * *why, so why must not be null.
 */
#include <plovex/output/Loudness.h>

#include <ebur128.h>
#include <fmt/format.h>
#include <sndfile.h>

#include <cmath>
#include <memory>
#include <vector>

namespace plovex::render {
namespace {

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct MeterCloser {
  // ebur128_destroy wants the address of the pointer and clears it; here that is the local copy.
  void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

}  // namespace

std::optional<Loudness> integratedLoudness(const std::filesystem::path& file, std::string* why) {
  // libsndfile expects a zeroed info when a file is opened for reading.
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndCloser> sf(sf_open(file.c_str(), SFM_READ, &info));
  if (!sf) {
    *why = sf_strerror(nullptr);
    return std::nullopt;
  }
  std::unique_ptr<ebur128_state, MeterCloser> meter(
      ebur128_init(static_cast<unsigned>(info.channels), static_cast<unsigned long>(info.samplerate), EBUR128_MODE_I));
  if (!meter) {
    *why = "the loudness meter takes no such rate or channel count";
    return std::nullopt;
  }
  // The size is 4096 frames, not samples: stereo needs 8192 doubles.
  std::vector<double> block(static_cast<std::size_t>(4096 * info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_double(sf.get(), block.data(), 4096);
    if (got <= 0) break;
    if (ebur128_add_frames_double(meter.get(), block.data(), static_cast<std::size_t>(got)) != EBUR128_SUCCESS) {
      *why = "the loudness meter failed";
      return std::nullopt;
    }
  }
  Loudness l;
  if (ebur128_loudness_global(meter.get(), &l.lufs) != EBUR128_SUCCESS) {
    *why = "the loudness meter failed";
    return std::nullopt;
  }
  // The meter reports minus infinity when nothing passes its -70 LUFS gate.
  l.silent = !std::isfinite(l.lufs);
  return l;
}

std::string loudnessText(const Loudness& l) {
  if (l.silent) return "loudness below -70 LUFS (silence)";
  return fmt::format("loudness {:.1f} LUFS", l.lufs);
}

}  // namespace plovex::render
