#pragma once
// Writes frames to an audio file through libsndfile and keeps the level
// statistics of the render.  Frames are gathered into large blocks, so that
// libsndfile is called once a block instead of once a control period.  The
// file is written whole or not at all (AtomicFile): it takes the target's
// place when it is closed, never before.

#include <plovex/output/AtomicFile.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>
#include <string>

namespace plovex::render {

enum class SampleFormat { Float, Double, Pcm16, Pcm24 };
struct LevelFirsts;

std::optional<SampleFormat> parseSampleFormat(std::string_view name);
std::string_view sampleFormatName(SampleFormat f);
// Integer samples: values beyond full scale are clipped when written.
bool isPcm(SampleFormat f);

// The output cannot be chosen (unknown extension, format the container cannot
// hold): a command-line mistake.
class OutputChoiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OutputTarget {
  std::filesystem::path path;
  int container = 0;  // libsndfile major format
  SampleFormat format = SampleFormat::Float;
};

// Chooses the container from the extension (.wav, .flac, .aiff/.aif) and
// checks that it holds the format.  Without an explicit format a container
// that cannot hold floating samples (FLAC) gets pcm24.
OutputTarget chooseOutput(const std::filesystem::path& path, std::optional<SampleFormat> format);

// The most frames a file of the target's kind holds: WAV and AIFF by their
// 32-bit chunk sizes (4 GiB and, AIFF's sizes being signed, 2 GiB), FLAC by
// its 36-bit count of frames; RF64 has no such bound.
std::int64_t maxFrames(const OutputTarget& target, int channels);

// Fits the target to a render of `frames` frames before anything is
// written: a WAV file that would pass 4 GiB becomes RF64 (which libsndfile
// turns back into plain WAV should it stay smaller); a kind of file that
// cannot hold that many frames is OutputChoiceError, naming what can.
void fitOutputSize(OutputTarget& target, std::int64_t frames, int channels);

struct LevelStats {
  double peak = 0;             // largest finite |sample|
  std::int64_t clipped = 0;    // PCM: samples beyond full scale, clipped
  std::int64_t over = 0;       // floating formats: samples beyond full scale, kept
  std::int64_t nonFinite = 0;  // NaN or infinite samples, as the file's format holds them (PCM: as computed)
  std::int64_t frames = 0;     // frames handed to the file
  // The frames of the first sample not finite and the first beyond full
  // scale (clipped or kept); -1 when there is none.
  std::int64_t firstNonFiniteFrame = -1;
  std::int64_t firstOverFrame = -1;
};

class AudioWriter {
 public:
  // Frames gathered before they go to the file.
  static constexpr std::size_t kBlockFrames = 16384;

  // OutputWriteError when the target cannot be written (not a regular
  // file, a folder that is missing or not writable).  `expectedFrames`, when
  // known, lets the file system set room aside for an uncompressed file
  // before it is written (up to 1 GiB; what is not written is given back
  // at close).
  AudioWriter(const OutputTarget& target, int sampleRate, int channels, std::int64_t expectedFrames = 0);
  // A writer never closed leaves the target as it was.
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Adds `frames` frames held channel after channel, each channel's run
  // planar.size() / channels values long (the layout of the render bus).
  // A full block goes to the file; OutputWriteError when it cannot.
  void write(std::span<const double> planar, std::size_t frames);
  // Hands the frames gathered so far to the file.  A block that fails is
  // dropped, so the failure is thrown once.
  void flush();
  // Flushes and closes the file and puts it in the target's place: the
  // frames written so far, with a header that says so (also after a write
  // failed: OutputWriteError is thrown once the file is in place).  When its
  // header cannot be written the file is dropped and the target left as it
  // was.  Nothing happens once closed.
  void close();
  // Complete once the writer is flushed.  PCM formats clip to [-1, 1]
  // (NaN to 0) and count what they clip.
  const LevelStats& stats() const { return stats_; }

 private:
  struct File;
  void noteFirsts(const LevelFirsts& firsts, std::int64_t at);
  std::unique_ptr<File> file_;
  OutputTarget target_;
  std::size_t channels_;
  LevelStats stats_;
  std::vector<double> block_;  // kBlockFrames interleaved frames (float files: one write's, interleaved; none for mono)
  std::vector<float> floats_;  // float files: the block as the file holds it, measured
  std::size_t filled_ = 0;     // frames gathered
  std::int64_t maxFrames_;     // frames the file can hold
};

}  // namespace plovex::render
