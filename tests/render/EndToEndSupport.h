#pragma once
// Runs the real plovex binary on patches written to a scratch folder, and
// reads back what it wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef PLOVEX_BIN
#error "PLOVEX_BIN must name the built plovex command"
#endif

namespace plovex::render::test {

struct RunResult {
  int status = -1;
  std::string err;  // everything printed on stderr
};

struct Audio {
  bool ok = false;
  int channels = 0;
  int sampleRate = 0;
  int format = 0;               // libsndfile format word
  std::vector<double> samples;  // interleaved
  std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// The whole of a file, empty when it cannot be read.
std::string slurp(const std::filesystem::path& file);

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd();
  ~EndToEnd() override;

  std::filesystem::path write(const std::string& name, const std::string& text) const;
  // plovex render <patch> -o <out> <extra> --module <the built module>
  RunResult render(const std::filesystem::path& patch, const std::filesystem::path& out, const std::string& extra = "") const;
  // `shellPrefix` runs before the command in the same shell (limits, traps).
  RunResult run(const std::string& args, const std::string& shellPrefix = "") const;
  static Audio read(const std::filesystem::path& file);
  static std::string readText(const std::filesystem::path& file);  // empty when missing
  static void writeWav(const std::filesystem::path& file, int sampleRate, int channels, const std::vector<double>& samples);

  std::filesystem::path dir;
};

}  // namespace plovex::render::test
