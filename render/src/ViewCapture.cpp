#include "ViewCapture.h"

#include <plovex/analysis/NetworkDrawing.h>
#include <plovex/output/ViewPage.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace plovex::render {
namespace {

// The list note that set a network up; none for a MIDI note, whose numbers
// are counted apart from the list's.
const Note* listNote(const Patch& patch, const CapturedNetwork& c, bool fromMidi) {
  const bool midiInstrument =
      fromMidi && std::any_of(patch.midi.begin(), patch.midi.end(), [&](const MidiMap& m) { return m.instrument == c.instrument; });
  if (midiInstrument) return nullptr;
  for (const Note& n : patch.notes)
    if (n.number == c.note && n.instrument == c.instrument) return &n;
  return nullptr;
}

std::string noteText(const CapturedNetwork& c, const Note* note) {
  if (note != nullptr)
    return fmt::format("instr '{}', note {} ({:.4g} s to {:.4g} s)", c.instrument, c.note, note->start, note->start + note->duration);
  return fmt::format("instr '{}', note {} (from {:.4g} s)", c.instrument, c.note, c.opened);
}

}  // namespace

void writeView(Engine& engine, const PreparedPatch& prepared, const NetworkCapture& capture, bool fromMidi,
               const std::filesystem::path& page, const std::filesystem::path& audio) {
  const TableValues tables = [&engine](int number) -> std::span<const double> {
    const FUNC* f = number > 0 ? engine.findTable(number) : nullptr;
    return f != nullptr && f->flen > 0 ? std::span<const double>(f->ftable, static_cast<std::size_t>(f->flen)) : std::span<const double>{};
  };
  const Patch& patch = prepared.patch;
  ViewRequest req;
  req.patchName = std::filesystem::path(patch.displayName).filename().string();
  req.page = page;
  req.audio = audio;
  req.frameRate = capture.frameRate();
  std::map<std::pair<std::string, int>, std::vector<NetworkDrawing>> drawings;
  for (const CapturedNetwork& c : capture.networks()) {
    const Note* note = listNote(patch, c, fromMidi);
    auto [it, fresh] = drawings.try_emplace({c.instrument, c.note});
    if (fresh) it->second = networkDrawings(patch, prepared.programs, c.instrument, note, tables);
    ViewNetwork v;
    v.captured = &c;
    if (static_cast<std::size_t>(c.ordinal) < it->second.size()) v.drawing = it->second[static_cast<std::size_t>(c.ordinal)];
    v.note = noteText(c, note);
    req.networks.push_back(std::move(v));
  }
  const auto count = [](std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
  };
  req.notes = fmt::format("{} from the list{}; {} drawn", count(patch.notes.size(), "note", "notes"),
                          fromMidi ? ", and the notes of the MIDI file" : "", count(req.networks.size(), "network", "networks"));
  writeViewPage(req);
}

}  // namespace plovex::render
