#include <plovex/perform/MidiFile.h>

#include <plovex/platform/InputFile.h>

#include <fmt/format.h>
#include <glib.h>
#include <smf.h>

#include <cstring>
#include <memory>
#include <string>

namespace plovex::render {
namespace {

// A MIDI file larger than this is refused before libsmf reads it.
constexpr std::uintmax_t kMaxMidiFileBytes = 64u << 20;

// libsmf says what is wrong through GLib's log; the last thing it said is
// kept for our message instead of being printed.
struct SmfLog {
  std::string last;
  static void keep(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<SmfLog*>(self)->last = message != nullptr ? message : "";
  }
};

struct SmfDeleter {
  void operator()(smf_t* smf) const { smf_delete(smf); }
};

std::uint32_t bigEndian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// libsmf stops the whole process on an assertion when a chunk runs past the
// end of the file, so the chunk layout is checked first: a header chunk,
// then chunks whose lengths the file holds, with as many tracks as the
// header promises.  What is wrong, or empty when nothing is.
std::string layoutFault(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < 14 || std::memcmp(bytes.data(), "MThd", 4) != 0) return "it does not begin with a MIDI header";
  const std::uint32_t headerLength = bigEndian(bytes.data() + 4);
  if (headerLength < 6 || headerLength > bytes.size() - 8) return "its header is cut short";
  const unsigned tracks = (unsigned{bytes[10]} << 8) | bytes[11];
  unsigned found = 0;
  std::size_t at = 8 + headerLength;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return "it ends inside a chunk header: the file is truncated";
    const std::uint32_t length = bigEndian(bytes.data() + at + 4);
    if (length > bytes.size() - at - 8) return "a chunk runs past the end of the file: the file is truncated";
    if (std::memcmp(bytes.data() + at, "MTrk", 4) == 0) ++found;
    at += 8 + length;
  }
  if (found < tracks) return fmt::format("its header promises {} tracks, the file holds {}: the file is truncated", tracks, found);
  return {};
}

bool channelMessage(const smf_event_t* e) {
  if (e->midi_buffer_length < 2 || smf_event_is_metadata(e) || smf_event_is_sysex(e)) return false;
  switch (e->midi_buffer[0] & 0xf0) {
    case 0x80: case 0x90: case 0xb0: case 0xe0: return e->midi_buffer_length >= 3;
    case 0xd0: return true;
    default: return false;
  }
}

}  // namespace

std::vector<TimedMidi> readMidiFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  // Opened without waiting and checked on the descriptor that is read.
  InputFile in(file);
  if (in.missing()) throw MidiFileError(fmt::format("{}: no such MIDI file", name));
  if (!in.ok() && in.problem().rfind("not a regular file", 0) == 0)
    throw MidiFileError(fmt::format("{}: not a regular file", name));
  if (in.ok() && in.size() > kMaxMidiFileBytes)
    throw MidiFileError(fmt::format("{}: {} bytes is larger than the {} bytes a MIDI file may have", name, in.size(), kMaxMidiFileBytes));
  std::string text;
  if (!in.readAll(text)) throw MidiFileError(fmt::format("{}: cannot read it: {}", name, in.problem()));
  std::vector<unsigned char> bytes(text.begin(), text.end());
  if (const std::string fault = layoutFault(bytes); !fault.empty())
    throw MidiFileError(fmt::format("{}: not a standard MIDI file, or a damaged one: {}", name, fault));

  SmfLog log;
  const guint handler = g_log_set_handler("smf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), SmfLog::keep, &log);
  std::unique_ptr<smf_t, SmfDeleter> smf(smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
  g_log_remove_handler("smf", handler);
  if (!smf) {
    const std::string why = log.last.empty() ? std::string("it could not be read") : log.last;
    throw MidiFileError(fmt::format("{}: not a standard MIDI file, or a damaged one: {}", name, why));
  }
  if (smf->format != 0 && smf->format != 1)
    throw MidiFileError(fmt::format("{}: a MIDI file of type {}; types 0 and 1 are played", name, smf->format));
  std::vector<TimedMidi> out;
  smf_rewind(smf.get());
  while (smf_event_t* e = smf_get_next_event(smf.get())) {
    if (!channelMessage(e)) continue;
    TimedMidi m;
    m.seconds = e->time_seconds;
    m.status = e->midi_buffer[0];
    m.data1 = e->midi_buffer[1] & 0x7f;
    m.data2 = e->midi_buffer_length >= 3 ? e->midi_buffer[2] & 0x7f : 0;
    out.push_back(m);
  }
  return out;
}

}  // namespace plovex::render
