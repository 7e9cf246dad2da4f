// A float file's samples are converted and measured as they arrive, piece
// by piece: whatever the pieces, the file holds each sample's float and the
// summary finds the first sample not finite and the first over full scale
// in the right frame, also past the writer's first block.

#include <plovex/output/AtomicFile.h>
#include <plovex/output/AudioWriter.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace plovex::render {
namespace {

namespace fs = std::filesystem;

struct Case {
  int channels;
  std::size_t piece;  // frames per write
  std::int64_t nanFrame, overFrame;
};

TEST(AudioWriter, FloatFilesHoldEveryPieceAndNameTheFirstFrames) {
  const fs::path dir = fs::temp_directory_path() / ("plovex-writer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  constexpr std::size_t kFrames = AudioWriter::kBlockFrames * 2 + 777;
  const Case cases[] = {
      {1, 4096, 20000, 30000},
      {1, 333, 5, 16384},
      {2, 1000, 16383, 33000},
      {2, kFrames, 16500, 16385},
      {3, 97, 100, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels in pieces of " + std::to_string(c.piece));
    const auto ch = static_cast<std::size_t>(c.channels);
    // Planar, channel after channel; the last channel carries the faults.
    std::vector<double> planar(kFrames * ch);
    for (std::size_t k = 0; k < ch; k++)
      for (std::size_t f = 0; f < kFrames; f++) planar[k * kFrames + f] = 0.5 * std::sin(0.001 * double(f * (k + 1))) + 1e-9;
    ASSERT_LT(std::max(c.nanFrame, c.overFrame), static_cast<std::int64_t>(kFrames));
    const std::size_t last = (ch - 1) * kFrames;
    planar[last + static_cast<std::size_t>(c.nanFrame)] = std::numeric_limits<double>::quiet_NaN();
    planar[last + static_cast<std::size_t>(c.overFrame)] = 1.25;

    const fs::path file = dir / "out.wav";
    AudioWriter writer(chooseOutput(file, SampleFormat::Float), 44100, c.channels);
    std::vector<double> piece;
    for (std::size_t done = 0; done < kFrames; done += c.piece) {
      const std::size_t n = std::min(c.piece, kFrames - done);
      piece.assign(n * ch, 0.0);
      for (std::size_t k = 0; k < ch; k++)
        for (std::size_t f = 0; f < n; f++) piece[k * n + f] = planar[k * kFrames + done + f];
      writer.write(piece, n);
    }
    writer.close();
    const LevelStats& s = writer.stats();
    EXPECT_EQ(s.frames, static_cast<std::int64_t>(kFrames));
    EXPECT_EQ(s.firstNonFiniteFrame, c.nanFrame);
    EXPECT_EQ(s.firstOverFrame, c.overFrame);
    EXPECT_EQ(s.nonFinite, 1);
    EXPECT_EQ(s.over, 1);
    EXPECT_EQ(s.peak, 1.25);

    SF_INFO info{};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(kFrames));
    ASSERT_EQ(info.channels, c.channels);
    std::vector<float> back(kFrames * ch);
    ASSERT_EQ(sf_readf_float(in, back.data(), info.frames), info.frames);
    sf_close(in);
    std::size_t wrong = 0;
    for (std::size_t f = 0; f < kFrames; f++)
      for (std::size_t k = 0; k < ch; k++) {
        const float want = static_cast<float>(planar[k * kFrames + f]);
        const float got = back[f * ch + k];
        wrong += !(got == want || (std::isnan(got) && std::isnan(want)));
      }
    EXPECT_EQ(wrong, 0u);
  }
  fs::remove_all(dir);
}

// Room asked for up front is taken while the file is written and given back
// at the commit: the file keeps no blocks past its end.
TEST(AudioWriter, RoomReservedAheadIsTakenAndWhatIsNotWrittenGivenBack) {
  const fs::path dir = fs::temp_directory_path() / ("plovex-reserve-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "few.bin";
  constexpr std::int64_t kRoom = 8 << 20;
  AtomicFile out(file);
  out.reserve(kRoom);
  struct stat st {};
  ASSERT_EQ(::fstat(out.descriptor(), &st), 0);
  EXPECT_GE(std::int64_t{st.st_blocks} * 512, kRoom);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(::write(out.descriptor(), "abc", 3), 3);
  out.commit();
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_LE(std::int64_t{st.st_blocks} * 512, 64 << 10);
  fs::remove_all(dir);
}

// A writer told how long its file will be writes the bytes of one that was
// not, whether it is given fewer frames than it expected or exactly those,
// and keeps no room past them.
TEST(AudioWriter, TheExpectedLengthChangesNoByteOfTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("plovex-expected-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  constexpr std::size_t kFrames = AudioWriter::kBlockFrames + 1234;
  std::vector<double> planar(2 * kFrames);
  for (std::size_t f = 0; f < planar.size(); f++) planar[f] = 0.7 * std::sin(0.003 * double(f));
  const auto bytes = [](const fs::path& p) {
    std::string s(fs::file_size(p), '\0');
    std::FILE* f = std::fopen(p.c_str(), "rb");
    const std::size_t n = f != nullptr ? std::fread(s.data(), 1, s.size(), f) : 0;
    if (f != nullptr) std::fclose(f);
    s.resize(n);
    return s;
  };
  for (const std::string name : {"out.wav", "out.aiff"}) {
    for (const SampleFormat format : {SampleFormat::Float, SampleFormat::Pcm24}) {
      SCOPED_TRACE(name + " " + std::string(sampleFormatName(format)));
      std::string plain;
      for (const std::int64_t expected : {std::int64_t{0}, std::int64_t{kFrames}, std::int64_t{50 * kFrames}}) {
        const fs::path file = dir / name;
        AudioWriter writer(chooseOutput(file, format), 48000, 2, expected);
        writer.write(planar, kFrames);
        writer.close();
        const std::string got = bytes(file);
        ASSERT_GT(got.size(), 2 * kFrames * 3);
        if (expected == 0) {
          plain = got;
          continue;
        }
        EXPECT_TRUE(got == plain) << "expecting " << expected << " frames changed the file";
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_LE(std::int64_t{st.st_blocks} * 512, std::int64_t{st.st_size} + (64 << 10)) << "expecting " << expected;
      }
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plovex::render
