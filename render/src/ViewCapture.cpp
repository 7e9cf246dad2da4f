/*
 * Pairs the networks caught during a render with their list notes and drawings, once for the
 * written page and once for the graph readings. Both entry points build a Drawings object, which
 * takes the engine's tables on construction, so the patch must be set up by then. It finds the
 * drawings of an instrument and note together, and the capture's ordinal picks one of them.
 */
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
  // A mapped instrument counts as MIDI for all its notes, so even a list note on it gets no match
  // once a MIDI file is played.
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
  // Without a list note the duration is unknown, so the text gives just the time the network
  // opened.
  return fmt::format("instr '{}', note {} (from {:.4g} s)", c.instrument, c.note, c.opened);
}

// The drawings of the networks a capture saw, found once per note.
class Drawings {
 public:
  // The tables are read once here and reused for each lookup, while the patch is held by reference
  // and must outlive this object.
  Drawings(Engine& engine, const PreparedPatch& prepared, bool fromMidi)
      : prepared_(prepared), fromMidi_(fromMidi), tables_(tablesOf(engine)) {}

  const Note* note(const CapturedNetwork& c) const { return listNote(prepared_.patch, c, fromMidi_); }

  std::optional<NetworkDrawing> of(const CapturedNetwork& c) {
    // An empty result stays in the map too, so a note without drawings is not searched again.
    auto [it, fresh] = found_.try_emplace({c.instrument, c.note});
    if (fresh) it->second = networkDrawings(prepared_.patch, prepared_.programs, c.instrument, note(c), tables_);
    // With two drawings, ordinal 1 gives the second and ordinal 2 gives none. A negative ordinal
    // becomes huge in the cast and also gives none.
    if (static_cast<std::size_t>(c.ordinal) >= it->second.size()) return std::nullopt;
    return it->second[static_cast<std::size_t>(c.ordinal)];
  }

 private:
  const PreparedPatch& prepared_;
  bool fromMidi_;
  TableValues tables_;
  std::map<std::pair<std::string, int>, std::vector<NetworkDrawing>> found_;
};

// The time of each redraw in `updates` from the frames captured: a straight
// line fitted through them, the update rate being steady.  Empty when fewer
// than two frames were caught.
std::vector<double> secondsOf(const CapturedNetwork& c, const std::vector<long long>& updates) {
  const auto n = static_cast<double>(c.times.size());
  if (c.times.size() < 2) return {};
  double su = 0, st = 0, suu = 0, sut = 0;
  for (std::size_t f = 0; f < c.times.size(); ++f) {
    const auto u = static_cast<double>(c.updates[f]);
    su += u, st += c.times[f], suu += u * u, sut += u * c.times[f];
  }
  // Least squares: updates 0 and 10 at 0 s and 0.5 s give d = 2 * 100 - 10 * 10 = 100, slope 0.05
  // and start 0, so update 4 falls at 0.2 s.
  const double d = n * suu - su * su;
  // d is 0 when all frames carry the same update number, which leaves no slope to find; the
  // negated test also stops a NaN.
  if (!(d > 0)) return {};
  const double slope = (n * sut - su * st) / d, start = (st - slope * su) / n;
  std::vector<double> out;
  for (const long long u : updates) out.push_back(start + slope * static_cast<double>(u));
  return out;
}

}  // namespace

std::vector<GraphReading> graphReadings(Engine& engine, const PreparedPatch& prepared, const NetworkCapture& capture,
                                        bool fromMidi) {
  const auto& graphs = engine.graphs();
  const auto& caught = capture.networks();
  if (caught.size() != graphs.size()) return {};  // not the same graphs: the bare strips
  Drawings drawings(engine, prepared, fromMidi);
  std::vector<GraphReading> out;
  for (std::size_t k = 0; k < graphs.size(); ++k) {
    const Graph& g = *graphs[k];
    // Graphs and captured networks are matched by position alone, which is why the counts had to
    // agree above.
    const CapturedNetwork& c = caught[k];
    GraphReading r;
    r.title = fmt::format("{} note {}: {}, {} masses", g.instrument.empty() ? "graph" : g.instrument, g.note,
                          g.caption.empty() ? "positions" : g.caption, g.points);
    std::vector<long long> rows;
    // A row's index times the stride is its update number: with a stride of 8, row 3 is update 24.
    for (std::size_t row = 0; row < g.frames.size(); ++row) rows.push_back(static_cast<long long>(row) * g.stride);
    r.rowSeconds = secondsOf(c, rows);
    r.drawing = drawings.of(c);
    out.push_back(std::move(r));
  }
  return out;
}

void writeView(Engine& engine, const PreparedPatch& prepared, const NetworkCapture& capture, bool fromMidi,
               const std::filesystem::path& page, const std::filesystem::path& audio) {
  Drawings drawings(engine, prepared, fromMidi);
  const Patch& patch = prepared.patch;
  ViewRequest req;
  req.patchName = std::filesystem::path(patch.displayName).filename().string();
  req.page = page;
  req.audio = audio;
  req.frameRate = capture.frameRate();
  for (const CapturedNetwork& c : capture.networks()) {
    ViewNetwork v;
    // This points into the capture, which must stay unchanged until the page is written.
    v.captured = &c;
    v.drawing = drawings.of(c);
    v.note = noteText(c, drawings.note(c));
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
