#include <plovex/output/AudioWriter.h>

#include <plovex/output/LevelMeter.h>

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace plovex::render {

struct AudioWriter::File {
  explicit File(const std::filesystem::path& target) : out(target) {}
  AtomicFile out;
  SNDFILE* handle = nullptr;
};

std::optional<SampleFormat> parseSampleFormat(std::string_view name) {
  if (name == "float") return SampleFormat::Float;
  if (name == "double") return SampleFormat::Double;
  if (name == "pcm16") return SampleFormat::Pcm16;
  if (name == "pcm24") return SampleFormat::Pcm24;
  return std::nullopt;
}

std::string_view sampleFormatName(SampleFormat f) {
  switch (f) {
    case SampleFormat::Float: return "float";
    case SampleFormat::Double: return "double";
    case SampleFormat::Pcm16: return "pcm16";
    default: return "pcm24";
  }
}

bool isPcm(SampleFormat f) { return f == SampleFormat::Pcm16 || f == SampleFormat::Pcm24; }

namespace {

int subtype(SampleFormat f) {
  switch (f) {
    case SampleFormat::Float: return SF_FORMAT_FLOAT;
    case SampleFormat::Double: return SF_FORMAT_DOUBLE;
    case SampleFormat::Pcm16: return SF_FORMAT_PCM_16;
    default: return SF_FORMAT_PCM_24;
  }
}

std::int64_t bytesPerSample(SampleFormat f) {
  switch (f) {
    case SampleFormat::Float: return 4;
    case SampleFormat::Double: return 8;
    case SampleFormat::Pcm16: return 2;
    default: return 3;
  }
}

// Room kept below a 32-bit size for the header chunks before the data.
constexpr std::int64_t kHeaderRoom = 4096;
// The most room a file asks for ahead of its samples.
constexpr std::int64_t kMostReserved = std::int64_t{1} << 30;

std::string_view containerName(int container) {
  switch (container) {
    case SF_FORMAT_WAV: return "WAV";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_AIFF: return "AIFF";
    default: return "FLAC";
  }
}

// RF64 files of floating samples always get a peak chunk from libsndfile,
// which holds the time of writing: it is set to 0 once the file is closed,
// so that two renders of one patch stay byte-identical.
void clearPeakTime(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return;
  unsigned char head[1024] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  // The chunks after "RF64"/"RIFF", size, "WAVE", up to the data.
  for (std::size_t at = 12; at + 16 <= n;) {
    const std::size_t size = head[at + 4] | head[at + 5] << 8 | head[at + 6] << 16 | std::size_t{head[at + 7]} << 24;
    if (std::memcmp(head + at, "data", 4) == 0) break;
    if (std::memcmp(head + at, "PEAK", 4) == 0) {
      const char zero[4] = {0, 0, 0, 0};
      if (std::fseek(f, static_cast<long>(at + 12), SEEK_SET) == 0) std::fwrite(zero, 1, sizeof zero, f);
      break;
    }
    at += 8 + size + (size & 1);
  }
  std::fclose(f);
}

bool holds(int container, SampleFormat f) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = container | subtype(f);
  return sf_format_check(&info) != 0;
}

}  // namespace

OutputTarget chooseOutput(const std::filesystem::path& path, std::optional<SampleFormat> format) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  OutputTarget target;
  target.path = path;
  if (ext == ".wav") target.container = SF_FORMAT_WAV;
  else if (ext == ".flac") target.container = SF_FORMAT_FLAC;
  else if (ext == ".aiff" || ext == ".aif") target.container = SF_FORMAT_AIFF;
  else
    throw OutputChoiceError(fmt::format("{}: expected an output file ending in .wav, .flac or .aiff", path.string()));
  if (!format && !holds(target.container, SampleFormat::Float)) format = SampleFormat::Pcm24;
  target.format = format.value_or(SampleFormat::Float);
  if (!holds(target.container, target.format))
    throw OutputChoiceError(fmt::format("{}: this kind of file cannot hold {} samples; use --sample-format pcm16 or pcm24",
                                        path.string(), sampleFormatName(target.format)));
  return target;
}

std::int64_t maxFrames(const OutputTarget& target, int channels) {
  const std::int64_t frameBytes = bytesPerSample(target.format) * std::max(channels, 1);
  switch (target.container) {
    case SF_FORMAT_WAV: return (std::int64_t{0xFFFFFFFF} - kHeaderRoom) / frameBytes;
    case SF_FORMAT_AIFF: return (std::int64_t{0x7FFFFFFF} - kHeaderRoom) / frameBytes;
    case SF_FORMAT_FLAC: return (std::int64_t{1} << 36) - 1;
    default: return std::numeric_limits<std::int64_t>::max();
  }
}

void fitOutputSize(OutputTarget& target, std::int64_t frames, int channels) {
  if (frames <= maxFrames(target, channels)) return;
  if (target.container == SF_FORMAT_WAV) {
    target.container = SF_FORMAT_RF64;
    return;
  }
  throw OutputChoiceError(fmt::format("{}: {} frames of {} {} samples do not fit a {} file, which holds at most {} frames; "
                                      "write a .wav file (RF64 past 4 GiB)",
                                      target.path.string(), frames, channels, sampleFormatName(target.format),
                                      containerName(target.container), maxFrames(target, channels)));
}

AudioWriter::AudioWriter(const OutputTarget& target, int sampleRate, int channels, std::int64_t expectedFrames)
    : file_(std::make_unique<File>(target.path)),
      target_(target),
      channels_(static_cast<std::size_t>(channels)),
      // A mono float file is converted straight from the caller's samples
      // and needs no block of doubles.
      block_(target.format == SampleFormat::Float && channels == 1 ? 0 : kBlockFrames * static_cast<std::size_t>(channels)),
      floats_(target.format == SampleFormat::Float ? kBlockFrames * static_cast<std::size_t>(channels) : 0),
      maxFrames_(maxFrames(target, channels)) {
  // The headers and the samples, when their size is known up front: a file
  // laid out as it is written costs the file system less than one whose
  // blocks are found as it goes (and, replacing the target, written out).
  if (expectedFrames > 0 && target.container != SF_FORMAT_FLAC) {
    const std::int64_t frames = std::min(expectedFrames, maxFrames_);
    const std::int64_t frameBytes = bytesPerSample(target.format) * std::max(channels, 1);
    file_->out.reserve(std::min(kHeaderRoom + frames * frameBytes, kMostReserved));
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = target.container | subtype(target.format);
  file_->handle = sf_open_fd(file_->out.descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (file_->handle == nullptr)
    throw OutputWriteError(fmt::format("cannot write '{}': {}", target.path.string(), sf_strerror(nullptr)));
  if (isPcm(target.format)) sf_command(file_->handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The peak chunk of floating files holds the time it was written, so two
  // renders of one patch would differ; the summary gives the peak instead.
  sf_command(file_->handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // An RF64 file that stays below 4 GiB is closed as plain WAV.
  if (target.container == SF_FORMAT_RF64) sf_command(file_->handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

AudioWriter::~AudioWriter() {
  if (file_->handle != nullptr) sf_close(file_->handle);
}

void AudioWriter::write(std::span<const double> planar, std::size_t frames) {
  if (file_->handle == nullptr) throw OutputWriteError(fmt::format("'{}' is already closed", target_.path.string()));
  const std::size_t stride = planar.size() / channels_;
  const bool floats = !floats_.empty();
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(frames - done, kBlockFrames - filled_);
    // A float file's frames go straight to their floats, measured on the
    // way: one pass over the samples, no copy of the doubles (a mono
    // block is read where it is; more channels are interleaved into the
    // start of block_ first).
    double* to = block_.data() + (floats ? 0 : filled_ * channels_);
    const double* from = to;
    if (channels_ == 1) {
      if (floats)
        from = planar.data() + done;
      else
        std::copy_n(planar.data() + done, n, to);
    } else {
      for (std::size_t f = 0; f < n; ++f)
        for (std::size_t c = 0; c < channels_; ++c) to[f * channels_ + c] = planar[c * stride + done + f];
    }
    if (floats) {
      const LevelFirsts firsts =
          measureFloats(std::span<const double>(from, n * channels_), floats_.data() + filled_ * channels_, stats_);
      noteFirsts(firsts, stats_.frames + static_cast<std::int64_t>(filled_));
    }
    filled_ += n;
    done += n;
    if (filled_ == kBlockFrames) flush();
  }
}

// The first frames of a measured run whose first frame is frame `at` of the file.
void AudioWriter::noteFirsts(const LevelFirsts& firsts, std::int64_t at) {
  const auto frameOf = [&](std::int64_t sample) { return at + sample / static_cast<std::int64_t>(channels_); };
  if (stats_.firstNonFiniteFrame < 0 && firsts.nonFinite >= 0) stats_.firstNonFiniteFrame = frameOf(firsts.nonFinite);
  if (stats_.firstOverFrame < 0 && firsts.over >= 0) stats_.firstOverFrame = frameOf(firsts.over);
}

void AudioWriter::flush() {
  if (filled_ == 0 || file_->handle == nullptr) return;
  const auto frames = static_cast<sf_count_t>(filled_);
  filled_ = 0;
  const LevelConversion conversion = isPcm(target_.format)                  ? LevelConversion::Clip
                                     : target_.format == SampleFormat::Float ? LevelConversion::Float
                                                                             : LevelConversion::Keep;
  // A float file's samples were measured as the floats it gets, which go
  // to libsndfile as they are: the bytes its own conversion would write.
  if (floats_.empty()) {
    const std::span<double> samples(block_.data(), static_cast<std::size_t>(frames) * channels_);
    noteFirsts(measureLevels(samples, conversion, stats_), stats_.frames);
  }
  // A file never takes more frames than its sizes can count: the render
  // stops there with a file whose header is still right.
  const sf_count_t room = static_cast<sf_count_t>(std::max<std::int64_t>(maxFrames_ - stats_.frames, 0));
  const sf_count_t take = std::min(frames, room);
  sf_count_t wrote = 0;
  if (!floats_.empty()) {
    wrote = sf_writef_float(file_->handle, floats_.data(), take);
  } else {
    wrote = sf_writef_double(file_->handle, block_.data(), take);
  }
  stats_.frames += std::max<sf_count_t>(wrote, 0);
  if (frames > room)
    throw OutputWriteError(fmt::format("cannot write '{}' past {} frames, the most a {} file holds", target_.path.string(),
                                       maxFrames_, containerName(target_.container)));
  if (wrote != frames)
    throw OutputWriteError(fmt::format("cannot write '{}': {}", target_.path.string(), sf_strerror(file_->handle)));
}

void AudioWriter::close() {
  if (file_->handle == nullptr) return;
  std::optional<OutputWriteError> fault;
  try {
    flush();
  } catch (const OutputWriteError& e) {
    fault = e;
  }
  // The header, written at the close, says how many frames the file holds:
  // a file whose header could not be written is dropped.
  const int closed = sf_close(file_->handle);
  file_->handle = nullptr;
  if (closed != 0) {
    file_->out.discard();
    throw OutputWriteError(fmt::format("cannot write '{}': {}; it is left as it was", target_.path.string(), sf_error_number(closed)));
  }
  if (target_.container == SF_FORMAT_RF64 && !isPcm(target_.format)) clearPeakTime(file_->out.partPath());
  file_->out.commit();
  // The frames written before a failure make a file that reads back; the
  // failure is still said, once.
  if (fault) throw *fault;
}

}  // namespace plovex::render
