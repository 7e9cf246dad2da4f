#include <plovex/perform/SoundFile.h>

#include <plovex/platform/InputFile.h>

#include <fmt/format.h>
#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace plovex::render {
namespace {

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

}  // namespace

SoundData readSoundFile(const std::filesystem::path& file) {
  InputFile input(file);
  if (!input.ok()) throw SoundFileError(input.problem());
  const std::uintmax_t fileBytes = input.size();
  SF_INFO info{};
  // The descriptor goes to libsndfile, which closes it.
  std::unique_ptr<SNDFILE, SndCloser> sf(sf_open_fd(input.release(), SFM_READ, &info, SF_TRUE));
  if (!sf) throw SoundFileError(fmt::format("it is not a sound file libsndfile reads: {}", sf_strerror(nullptr)));
  SoundData out;
  out.channels = info.channels;
  out.sampleRate = info.samplerate;
  if (info.frames <= 0 || info.channels <= 0) return out;
  // The header's count of frames is a claim: the file is read in blocks
  // until it ends, so memory follows what it holds (a small file never
  // makes a large allocation).  Room is made ahead only as far as the
  // file's bytes could hold samples.
  const auto channels = static_cast<std::size_t>(info.channels);
  const sf_count_t wanted = std::min<sf_count_t>(info.frames, kMaxSoundFrames + 1);
  out.samples.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(wanted) * channels, fileBytes)));
  const sf_count_t block = std::max<sf_count_t>(1, 65536 / info.channels);
  std::vector<double> chunk(static_cast<std::size_t>(block) * channels);
  sf_count_t have = 0;
  while (have < wanted) {
    const sf_count_t got = sf_readf_double(sf.get(), chunk.data(), std::min(block, wanted - have));
    if (got <= 0) break;
    out.samples.insert(out.samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(got) * channels));
    have += got;
  }
  if (have > kMaxSoundFrames) throw SoundFileError(fmt::format("it holds more than {} frames", kMaxSoundFrames));
  out.samples.shrink_to_fit();
  return out;
}

SoundData atRate(SoundData sound, double rate) {
  if (sound.sampleRate == rate || sound.frames() == 0) {
    sound.sampleRate = rate;
    return sound;
  }
  const double ratio = rate / sound.sampleRate;
  const auto frames = static_cast<std::int64_t>(std::llround(static_cast<double>(sound.frames()) * ratio));
  if (frames > kMaxSoundFrames) throw SoundFileError(fmt::format("at {} Hz it would have {} frames, more than {}", rate, frames, kMaxSoundFrames));
  std::vector<float> in(sound.samples.begin(), sound.samples.end());
  std::vector<float> out(static_cast<std::size_t>(frames + 16) * static_cast<std::size_t>(sound.channels));
  SRC_DATA d{};
  d.data_in = in.data();
  d.input_frames = static_cast<long>(sound.frames());
  d.data_out = out.data();
  d.output_frames = static_cast<long>(out.size() / static_cast<std::size_t>(sound.channels));
  d.src_ratio = ratio;
  if (const int e = src_simple(&d, SRC_SINC_BEST_QUALITY, sound.channels); e != 0)
    throw SoundFileError(fmt::format("it cannot be converted from {} to {} Hz: {}", sound.sampleRate, rate, src_strerror(e)));
  SoundData conv;
  conv.channels = sound.channels;
  conv.sampleRate = rate;
  conv.samples.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(d.output_frames_gen * sound.channels));
  return conv;
}

void fillInputs(RenderBus& bus, const SoundData& sound, std::int64_t period) {
  const std::int64_t first = period * bus.ksmps, frames = sound.frames();
  const auto step = static_cast<std::size_t>(sound.channels);
  for (int c = 0; c < bus.inputChannels; ++c) {
    double* to = bus.input(c);
    for (int n = 0; n < bus.ksmps; ++n) {
      const std::int64_t f = first + n;
      to[n] = c < sound.channels && f < frames ? sound.samples[static_cast<std::size_t>(f) * step + static_cast<std::size_t>(c)] : 0.0;
    }
  }
}

}  // namespace plovex::render
