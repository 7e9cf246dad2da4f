/*
 * Prepares a scratch folder on first use, writes fuzzed input into it and renders patches within a
 * budget. renderReading stores a data file and hands its patch to renderBounded, which loads and
 * measures the patch, runs the renderer on it and compares the audio file with the schedule. A
 * broken expectation aborts the process, which the fuzzer records as a finding; a refused or
 * oversized patch just returns. The folder and the module path are function-local statics, so
 * later calls reuse them.
 */
#include "FuzzSupport.h"

#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/Scheduler.h>
#include <plovex/render/Renderer.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plovex::fuzz {
namespace {

// Subfolders of the name are dropped: "tutorial/snake.txt" lands in dir as snake.txt.
void copyExample(const std::filesystem::path& dir, const char* name) {
  std::filesystem::copy_file(std::filesystem::path(PLOVEX_FUZZ_EXAMPLES) / name, dir / std::filesystem::path(name).filename(),
                             std::filesystem::copy_options::overwrite_existing);
}

// Writes 100 frames at 1000 Hz, a tenth of a second of a sine at half of full scale.
void writeTone(const std::filesystem::path& file) {
  SF_INFO info{};
  info.samplerate = 1000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  if (f == nullptr) std::abort();
  std::vector<double> tone(100);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5 * std::sin(0.3 * static_cast<double>(i));
  sf_writef_double(f, tone.data(), static_cast<sf_count_t>(tone.size()));
  sf_close(f);
}

std::filesystem::path makeScratch() {
  // The process id keeps fuzzers that run side by side apart. A folder left by an earlier process
  // with the same id is cleared first, since mkfifo fails on a path that exists.
  const auto dir = std::filesystem::temp_directory_path() / ("plovex-fuzz-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder");
  copyExample(dir, "ring64.matrix");
  copyExample(dir, "every-other.txt");
  copyExample(dir, "tutorial/grid8x8.matrix");
  copyExample(dir, "tutorial/snake.txt");
  writeTone(dir / "tone.wav");
  if (::mkfifo((dir / "fifo").c_str(), 0600) != 0) std::abort();
  // Removed at exit through a copy that no static destructor has freed by then.
  static char removeAtExit[4096];
  std::snprintf(removeAtExit, sizeof removeAtExit, "%s", dir.c_str());
  std::atexit([] {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing; an exception leaving an
    // exit handler would end in std::terminate.
    std::filesystem::remove_all(removeAtExit, ec);
  });
  return dir;
}

// Where the renderer's messages go: nowhere, unless PLOVEX_FUZZ_VERBOSE is
// set (to see what an input that was found does).
std::FILE* messages() {
  static std::FILE* f = std::getenv("PLOVEX_FUZZ_VERBOSE") ? stderr : std::fopen("/dev/null", "w");
  return f;
}

// Adds up the cost of a patch before anything is rendered. The file's frames are multiplied by the
// channels, so a limit of 4096 admits 2048 stereo frames.
bool withinBudget(const render::Patch& patch, const RenderBudget& budget) {
  std::int64_t values = 0;
  for (const auto& t : patch.tables) values += static_cast<std::int64_t>(t.values.size());
  if (values > budget.tableValues) return false;
  const render::Schedule s = render::makeSchedule(patch);
  if (s.frames * patch.options.channels > budget.frames) return false;
  std::int64_t noteFrames = 0;
  // A note longer than the render counts only up to the render's end: 10 periods in a render of 4,
  // at ksmps 8, add 32 frames.
  for (const auto& n : s.notes) noteFrames += std::min(n.periods, s.periods) * patch.options.ksmps;
  return noteFrames <= budget.noteFrames;
}

// A render that ran to its end wrote every frame of the schedule; one that
// stopped early wrote a whole file of no more.
void checkOutput(const std::filesystem::path& out, int status, std::int64_t frames) {
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    std::fprintf(stderr, "fuzz: status %d but no readable audio file: %s\n", status, sf_strerror(nullptr));
    std::abort();
  }
  sf_close(f);
  // A render that reported errors still has to reach its end, so of the statuses passed here only
  // kExitAborted may leave a shorter file.
  const bool whole = status == render::kExitOk || status == render::kExitErrors;
  if (whole ? info.frames != frames : info.frames > frames) {
    std::fprintf(stderr, "fuzz: status %d, %lld frames in the file, %lld in the schedule\n", status,
                 static_cast<long long>(info.frames), static_cast<long long>(frames));
    std::abort();
  }
}

}  // namespace

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = makeScratch();
  return dir;
}

const std::filesystem::path& modulePath() {
  static const std::filesystem::path path = [] {
    std::filesystem::path p = PLOVEX_FUZZ_MODULE;
    // The handle is never closed, which is what keeps the module loaded for the life of the
    // process.
    if (::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "fuzz: cannot load the module %s: %s\n", p.c_str(), ::dlerror());
      std::abort();
    }
    return p;
  }();
  return path;
}

void writeScratch(const std::string& name, std::string_view bytes) {
  std::ofstream out(scratch() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Tested after the write, so a failed open is caught here as well.
  if (!out) std::abort();
}

void renderBounded(std::string_view text, const RenderBudget& budget, const std::string& name) {
  // The renderer is given the file's path, not the patch loaded below, so the same text has to be
  // on disk first.
  writeScratch(name, text);
  const auto patchFile = scratch() / name;
  std::int64_t frames = 0;
  try {
    const render::Patch patch = render::loadPatchText(text, patchFile.string(), patchFile);
    if (!withinBudget(patch, budget)) {
      std::fprintf(messages(), "fuzz: skipped, larger than the render budget\n");
      return;
    }
    frames = render::makeSchedule(patch).frames;
  } catch (const render::PatchError&) {
    return;  // the loader's own target looks at refused patches
  }
  const auto out = scratch() / "out.wav";
  // Without this, a file left by the previous input could pass for the output of this render.
  std::filesystem::remove(out);
  render::RenderRequest req;
  req.patch = patchFile;
  req.output = out;
  req.module = modulePath();
  const int status = render::render(req, messages());
  switch (status) {
    case render::kExitUsage:
      return;  // refused by the checker: nothing rendered
    case render::kExitOk:
    case render::kExitErrors:
    case render::kExitAborted:
      checkOutput(out, status, frames);
      return;
    default:
      std::fprintf(stderr, "fuzz: the render ended with status %d, which the command does not document\n", status);
      std::abort();
  }
}

// The head follows the lines of [options] directly, so it may start with further options before it
// opens its tables. The note lasts 0.032 s, which at 1000 Hz is 32 frames or 4 periods of 8. The
// code sits in a TOML multi-line basic string, where backslashes are escapes and three double
// quotes end the text.
std::string oneNotePatch(std::string_view head, std::string_view code) {
  std::string p = "[options]\nsr = 1000\nksmps = 8\n";
  p += head;
  p += "\n[instr.x]\ncode = \"\"\"\n";
  p += code;
  p += "\n\"\"\"\n[[note]]\ninstr = \"x\"\nstart = 0\ndur = 0.032\n";
  return p;
}

int renderReading(const std::string& file, const std::uint8_t* data, std::size_t size, const std::string& patch) {
  writeScratch(file, std::string_view(reinterpret_cast<const char*>(data), size));
  // The patch is named after the data file, as in fuzz.matrix.toml, so that writing it does not
  // replace the bytes just stored.
  renderBounded(patch, {}, file + ".toml");
  return 0;
}

}  // namespace plovex::fuzz
