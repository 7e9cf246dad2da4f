#pragma once
// `plovex render`: a patch file to an audio file, with pictures of the
// networks on request.  Exit status: 0 rendered without errors, 3 rendered
// with errors reported or with samples that are not finite, 1 ended early
// (the file still holds what was rendered), 2 patch or command line wrong,
// or the audio file or the pictures cannot be written (nothing rendered).
// Under --strict a warning at load is exit 2, one while rendering exit 3.

#include <plovex/output/AudioWriter.h>
#include <plovex/perform/ExitStatus.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace plovex::render {

struct RenderRequest {
  std::filesystem::path patch;
  std::filesystem::path output;
  std::optional<SampleFormat> format;
  std::optional<std::filesystem::path> displayDir;
  // A page showing the networks moving with the audio file (--view).
  std::optional<std::filesystem::path> viewPage;
  bool quiet = false;
  bool verbose = false;  // every report line, none folded
  // Warnings are failures: one found at load ends the render before a sample
  // is rendered (exit 2), one found while rendering makes it exit 3.
  bool strict = false;
  bool flushDenormals = false;  // subnormals flushed to zero while notes run
  std::filesystem::path module;  // the scanned-synthesis module to load
  // A standard MIDI file that plays the patch's [midi] instruments; the
  // render then lasts until its last note has ended.
  std::optional<std::filesystem::path> midi;
  // A sound file that comes in as the patch's inputs (read by in), converted
  // to the patch's rate when it has another; without a duration the render
  // lasts at least as long as it.
  std::optional<std::filesystem::path> input;
  // Stand in for the patch's [options] sr, ksmps and duration (checked as
  // they are); the summary says so, with each network's update period at
  // the rate rendered.
  std::optional<double> sampleRate;
  std::optional<int> ksmps;
  std::optional<double> duration;
  // The integrated loudness (EBU R128) of the render in the summary.
  bool loudness = false;
};

// Runs the whole render; messages go to `err` (stderr in the command).
int render(const RenderRequest& request, std::FILE* err);

}  // namespace plovex::render
