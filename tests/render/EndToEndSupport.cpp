/*
 * Gives a test a scratch folder and runs the plovex binary through the shell. Text written into
 * the folder becomes a patch, render turns its path into a command line for run, and run hands
 * back exit status and stderr. Audio passes through libsndfile as interleaved doubles. The folder
 * outlives a failed test, so its files can be inspected.
 */
#include "EndToEndSupport.h"

#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace plovex::render::test {

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

EndToEnd::EndToEnd() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps test processes running at once apart. Parameterized tests have slashes in
  // their names, which nest the folder, so its parents must be created too.
  dir = std::filesystem::temp_directory_path() /
        ("plovex-e2e-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

EndToEnd::~EndToEnd() {
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

std::filesystem::path EndToEnd::write(const std::string& name, const std::string& text) const {
  const auto path = dir / name;
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // command reads it.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

RunResult EndToEnd::run(const std::string& args, const std::string& shellPrefix) const {
  const auto errFile = dir / "stderr.txt";
  const std::string cmd = shellPrefix + "'" PLOVEX_BIN "' " + args + " 2> '" + errFile.string() + "'";
  const int rc = std::system(cmd.c_str());
  RunResult r;
  // system() gives a wait status, not an exit code; -1 stands for a shell that did not exit
  // normally.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(errFile);
  std::ostringstream body;
  body << in.rdbuf();
  r.err = body.str();
  return r;
}

RunResult EndToEnd::render(const std::filesystem::path& patch, const std::filesystem::path& out, const std::string& extra) const {
  return run("render '" + patch.string() + "' -o '" + out.string() + "' " + extra + " --module '" PLOVEX_MODULE_PATH "'");
}

std::string EndToEnd::readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Audio EndToEnd::read(const std::filesystem::path& file) {
  Audio a;
  SF_INFO info{};
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
  if (f == nullptr) return a;
  a.ok = true;
  a.channels = info.channels;
  a.sampleRate = info.samplerate;
  a.format = info.format;
  a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(f, a.samples.data(), info.frames);
  // Counts are in frames: 30 stereo frames make 60 samples. A short read trims the unread tail.
  a.samples.resize(static_cast<std::size_t>(got * info.channels));
  sf_close(f);
  return a;
}

void EndToEnd::writeWav(const std::filesystem::path& file, int sampleRate, int channels, const std::vector<double>& samples) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  // ASSERT_NE returns from the function on failure, which requires a void return type.
  ASSERT_NE(f, nullptr);
  sf_writef_double(f, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
  sf_close(f);
}

}  // namespace plovex::render::test
