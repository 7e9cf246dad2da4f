#pragma once
// `plovex render --midi FILE`: the patch played by a MIDI file, offline,
// through the same period loop as `plovex play`.

#include <plovex/perform/MidiFeed.h>
#include <plovex/perform/SoundFile.h>

#include <plovex/output/AudioWriter.h>
#include <plovex/output/Progress.h>
#include <plovex/perform/NetworkCapture.h>

#include <optional>

namespace plovex::render {

// Runs periods until the file has been played and every note has ended (or
// until `frames`, when the patch states a duration), writing each period.
// RunAborted and OutputWriteError pass through.  `capture`, when given, is
// told each period before it runs.
void renderMidi(Engine& engine, const PreparedPatch& prepared, MidiFeed& feed, AudioWriter& writer, Progress& progress,
                std::optional<std::int64_t> frames, const SoundData* input = nullptr, NetworkCapture* capture = nullptr);

}  // namespace plovex::render
