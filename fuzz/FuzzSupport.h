#pragma once
// What the fuzz targets share: a scratch folder with the data files a fuzzed
// patch may name, the module kept loaded, and a render of a patch that is
// bounded in time and memory so that a slow input is a finding, never the
// size the input asked for.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace plovex::fuzz {

// The folder every fuzzed patch lives in, made once per process and removed
// at its end.  It holds:
//   ring64.matrix, every-other.txt, grid8x8.matrix, snake.txt
//                                   the examples' data files
//   tone.wav                        a short mono sound file
//   folder/                         a folder where a file is expected
//   fifo                            a named pipe where a file is expected
const std::filesystem::path& scratch();

// The module the targets render with; loaded once and kept loaded, so that
// each engine's load and unload only counts references.
const std::filesystem::path& modulePath();

// The limits of a bounded render: beyond them an input is skipped.  The
// table values bound the masses of a dense network (the load-time
// stability check costs the cube of that, slow under the sanitizers).
struct RenderBudget {
  std::int64_t frames = 4096;        // frames of the file
  std::int64_t noteFrames = 8192;    // frames summed over every note
  std::int64_t tableValues = 4096;  // values summed over every table
};

// Writes `patch` to scratch()/`name`, loads it to check it keeps within the
// budget and, when it does, renders it with the real renderer to a file in
// the scratch folder.  Aborts (a finding) when the exit status is not one
// the command documents, or when a render that reached its end left no
// audio file of the expected length.
void renderBounded(std::string_view patch, const RenderBudget& budget = {}, const std::string& name = "fuzz.toml");

// Writes bytes to scratch()/`name`.
void writeScratch(const std::string& name, std::string_view bytes);

// A patch of `head` (options and tables), an instrument `x` of `code` and
// one note of it from 0 to the end of a render of 32 frames at 1000 Hz.
std::string oneNotePatch(std::string_view head, std::string_view code);

// The fuzzed bytes as the data file `file`, read by a bounded render of
// `patch`: the body of a target that fuzzes a file a note reads.
int renderReading(const std::string& file, const std::uint8_t* data, std::size_t size, const std::string& patch);

}  // namespace plovex::fuzz
