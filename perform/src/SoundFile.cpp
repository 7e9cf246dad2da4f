/*
 * Reads a whole sound file into memory as interleaved samples, converts it to another rate, and
 * feeds it to the render one period at a time. fillInputs counts frames without regard to the
 * rate, so a sound has to pass through atRate first to play at its right speed. Failures to read
 * or convert are thrown as SoundFileError.
 */
#include <plovex/perform/SoundFile.h>

#include <plovex/platform/InputFile.h>

#include <fmt/format.h>
#include <samplerate.h>
#include <sndfile.h>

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
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  // The descriptor goes to libsndfile, which closes it.
  std::unique_ptr<SNDFILE, SndCloser> sf(sf_open_fd(input.release(), SFM_READ, &info, SF_TRUE));
  // With no handle to ask, the null argument fetches the error of the failed open.
  if (!sf) throw SoundFileError(fmt::format("it is not a sound file libsndfile reads: {}", sf_strerror(nullptr)));
  // Checked before the samples are allocated, as the count comes from the file.
  if (info.frames > kMaxSoundFrames)
    throw SoundFileError(fmt::format("it has {} frames, more than {}", static_cast<long long>(info.frames), kMaxSoundFrames));
  SoundData out;
  out.channels = info.channels;
  out.sampleRate = info.samplerate;
  if (info.frames <= 0 || info.channels <= 0) return out;
  out.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t got = sf_readf_double(sf.get(), out.samples.data(), info.frames);
  // The file may yield fewer frames than its header gives; the unread remainder is cut off rather
  // than played as silence.
  out.samples.resize(static_cast<std::size_t>(got > 0 ? got : 0) * static_cast<std::size_t>(info.channels));
  return out;
}

SoundData atRate(SoundData sound, double rate) {
  // An empty sound has nothing to convert and just takes the new rate.
  if (sound.sampleRate == rate || sound.frames() == 0) {
    sound.sampleRate = rate;
    return sound;
  }
  const double ratio = rate / sound.sampleRate;
  const auto frames = static_cast<std::int64_t>(std::llround(static_cast<double>(sound.frames()) * ratio));
  if (frames > kMaxSoundFrames) throw SoundFileError(fmt::format("at {} Hz it would have {} frames, more than {}", rate, frames, kMaxSoundFrames));
  // The converter works on floats, so a converted sound has float precision, while one already at
  // the rate keeps its doubles.
  std::vector<float> in(sound.samples.begin(), sound.samples.end());
  // Sixteen spare frames leave room should the converter give more than the rounded count: one
  // second from 44100 to 48000 Hz gets 48016.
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
  // Only the frames the converter reports are taken, not the whole buffer.
  conv.samples.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(d.output_frames_gen * sound.channels));
  return conv;
}

void fillInputs(RenderBus& bus, const SoundData& sound, std::int64_t period) {
  // With 32 samples a period, period 3 begins at frame 96.
  const std::int64_t first = period * bus.ksmps, frames = sound.frames();
  const auto step = static_cast<std::size_t>(sound.channels);
  for (int c = 0; c < bus.inputChannels; ++c) {
    double* to = bus.input(c);
    for (int n = 0; n < bus.ksmps; ++n) {
      const std::int64_t f = first + n;
      // Each sample of each input is written, with silence past the sound's end and on channels it
      // lacks, so nothing remains from the period before.
      to[n] = c < sound.channels && f < frames ? sound.samples[static_cast<std::size_t>(f) * step + static_cast<std::size_t>(c)] : 0.0;
    }
  }
}

}  // namespace plovex::render
