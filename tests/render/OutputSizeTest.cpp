// Output files past 4 GiB: the kind of file is chosen from the length of
// the render before anything is written, without writing 4 GiB.

#include <plovex/output/AudioWriter.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace plovex::render {
namespace {

constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;

// 86 400 s at 44.1 kHz, the longest render at the default rate.
constexpr std::int64_t kDay = std::int64_t{86400} * 44100;

TEST(OutputSize, WavBecomesRf64OnlyPastFourGiB) {
  struct Case {
    std::string file;
    std::optional<SampleFormat> format;
    int channels;
    std::int64_t frames;
    int container;  // the kind written; 0: refused before the render
  };
  const std::int64_t wavFloatMono = maxFrames(chooseOutput("x.wav", SampleFormat::Float), 1);
  const Case cases[] = {
      {"a.wav", SampleFormat::Float, 1, 44100, SF_FORMAT_WAV},
      // Mono float passes 4 GiB after 24 347 s at 44.1 kHz.
      {"a.wav", SampleFormat::Float, 1, 24347 * 44100, SF_FORMAT_WAV},
      {"a.wav", SampleFormat::Float, 1, 24348 * 44100, SF_FORMAT_RF64},
      {"a.wav", SampleFormat::Float, 1, wavFloatMono, SF_FORMAT_WAV},
      {"a.wav", SampleFormat::Float, 1, wavFloatMono + 1, SF_FORMAT_RF64},
      {"a.wav", SampleFormat::Double, 2, kDay, SF_FORMAT_RF64},
      {"a.wav", SampleFormat::Pcm16, 1, kDay, SF_FORMAT_RF64},
      {"a.wav", SampleFormat::Pcm16, 2, std::int64_t{6} * 3600 * 44100, SF_FORMAT_WAV},  // 3.8 GB
      {"a.aiff", SampleFormat::Pcm16, 1, 44100 * 3600, SF_FORMAT_AIFF},
      {"a.aiff", SampleFormat::Float, 2, kDay, 0},
      {"a.flac", std::nullopt, 2, kDay, SF_FORMAT_FLAC},
      {"a.flac", std::nullopt, 1, std::int64_t{86400} * 1000000, 0},  // past 2^36 frames
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ", " + std::to_string(c.channels) + " channels, " + std::to_string(c.frames) + " frames");
    OutputTarget t = chooseOutput(c.file, c.format);
    if (c.container == 0) {
      EXPECT_THROW(fitOutputSize(t, c.frames, c.channels), OutputChoiceError);
      continue;
    }
    ASSERT_NO_THROW(fitOutputSize(t, c.frames, c.channels));
    EXPECT_EQ(t.container, c.container);
    // What the file holds fits its size fields, or needs none.
    const std::int64_t bytes = c.frames * c.channels * (t.format == SampleFormat::Double ? 8 : t.format == SampleFormat::Float ? 4
                                                        : t.format == SampleFormat::Pcm16 ? 2 : 3);
    if (t.container == SF_FORMAT_WAV) {
      EXPECT_LT(bytes, kFourGiB);
    }
    if (t.container == SF_FORMAT_RF64) {
      EXPECT_GE(bytes, kFourGiB - 4096);
    }
  }
  OutputTarget aiff = chooseOutput("long.aiff", SampleFormat::Float);
  try {
    fitOutputSize(aiff, kDay, 2);
    ADD_FAILURE() << "no refusal";
  } catch (const OutputChoiceError& e) {
    EXPECT_EQ(std::string(e.what()), "long.aiff: 3810240000 frames of 2 float samples do not fit a AIFF file, which holds at "
                                     "most 268434943 frames; write a .wav file (RF64 past 4 GiB)");
  }
}

std::string bytesOf(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An RF64 file that stays small is written as plain WAV, the same bytes on
// every run.
TEST(OutputSize, AnRf64FileThatStaysSmallIsPlainWavAndReproducible) {
  const auto dir = std::filesystem::temp_directory_path() / ("plovex-rf64-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<double> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i) / 1000.0 - 0.5;
  std::vector<std::string> runs;
  for (SampleFormat f : {SampleFormat::Float, SampleFormat::Float, SampleFormat::Pcm24}) {
    OutputTarget t = chooseOutput(dir / ("out" + std::to_string(runs.size()) + ".wav"), f);
    t.container = SF_FORMAT_RF64;  // as fitOutputSize makes it for a long render
    {
      AudioWriter w(t, 44100, 1);
      w.write(ramp, ramp.size());
      w.close();
    }
    SF_INFO info{};
    SNDFILE* in = sf_open(t.path.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    // Plain RIFF WAV (libsndfile keeps the extensible format block).
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
    EXPECT_EQ(info.frames, 1000);
    std::vector<double> back(1000);
    EXPECT_EQ(sf_readf_double(in, back.data(), 1000), 1000);
    sf_close(in);
    for (std::size_t i = 0; i < back.size(); ++i)
      ASSERT_NEAR(back[i], ramp[i], f == SampleFormat::Float ? 1e-7 : 1e-6) << i;
    runs.push_back(bytesOf(t.path));
  }
  EXPECT_EQ(runs[0], runs[1]) << "two writes of the same samples differ";
  // libsndfile gives floating RF64 files a peak chunk with the time of
  // writing; the writer clears that time.
  const auto peak = runs[0].find("PEAK");
  ASSERT_NE(peak, std::string::npos);
  EXPECT_LT(peak, runs[0].find("data"));
  EXPECT_EQ(runs[0].substr(peak + 12, 4), std::string(4, '\0'));
  EXPECT_EQ(runs[0].substr(0, 4), "RIFF");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plovex::render
