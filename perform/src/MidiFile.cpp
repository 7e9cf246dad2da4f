#include <plovex/perform/MidiFile.h>

#include <plovex/platform/InputFile.h>
#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <queue>

namespace plovex::render {
namespace {

constexpr std::uint32_t kDefaultTempo = 500000;  // microseconds a quarter note: 120 a minute

// A channel message as read, before its time in seconds is known.
struct Event {
  std::uint64_t tick;
  std::uint32_t at;  // the byte offset of the event (its delta time)
  std::uint8_t status, data1, data2;
};

// The messages handed on; the others are read and checked only.
bool kept(std::uint8_t status) {
  switch (status & 0xf0) {
    case 0x80: case 0x90: case 0xb0: case 0xd0: case 0xe0: return true;
    default: return false;
  }
}

struct Tempo {
  std::uint64_t tick;
  std::uint32_t microseconds;
};

struct Chunk {
  std::size_t begin, end;  // the body
};

// How a track ended: at its End-of-Track event, with `trailing` bytes of the
// chunk after it, or at the chunk's end without one.
struct TrackEnd {
  bool endOfTrack = false;
  std::size_t trailing = 0;
};

class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, std::string_view name) : b_(bytes), name_(shownText(name, kShownPathLength)) {}

  MidiFileContents read() {
    readHeader();
    const std::vector<Chunk> tracks = findTracks();
    MidiFileContents out;
    // First every track is checked and the tempo map gathered (a tempo in
    // any track of a type 1 file holds for all), then the messages are read
    // with their times.
    std::vector<Tempo> tempos;
    std::vector<std::size_t> counts(tracks.size(), 0);
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      const TrackEnd end = walk(tracks[t], [&](const Event&) { ++counts[t]; },
                                [&](std::uint64_t tick, std::uint32_t us) { tempos.push_back({tick, us}); });
      if (!end.endOfTrack)
        out.notes.push_back(fmt::format("{}: track {} has no End-of-Track event: it ends at the end of its chunk (byte {})",
                                        name_, t + 1, tracks[t].end));
      else if (end.trailing > 0)
        out.notes.push_back(fmt::format("{}: track {} holds {} bytes after its End-of-Track event; they are left out", name_,
                                        t + 1, end.trailing));
    }
    std::stable_sort(tempos.begin(), tempos.end(), [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    std::vector<std::vector<Event>> events(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      events[t].reserve(counts[t]);
      walk(tracks[t], [&](const Event& e) { events[t].push_back(e); }, [](std::uint64_t, std::uint32_t) {});
    }
    timeInOrder(events, tempos, out.messages);
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw MidiFileError(fmt::format("{}: not a standard MIDI file, or a damaged one: {}", name_, what));
  }
  [[noreturn]] void failAt(std::size_t at, const std::string& what) const {
    fail(fmt::format("{} (the event at byte {})", what, at));
  }
  std::uint32_t be32(std::size_t at) const {
    return (std::uint32_t{b_[at]} << 24) | (std::uint32_t{b_[at + 1]} << 16) | (std::uint32_t{b_[at + 2]} << 8) | b_[at + 3];
  }
  unsigned be16(std::size_t at) const { return (unsigned{b_[at]} << 8) | b_[at + 1]; }

  void readHeader() {
    if (b_.size() < 14 || std::memcmp(b_.data(), "MThd", 4) != 0) fail("it does not begin with a MIDI header");
    headerLength_ = be32(4);
    if (headerLength_ < 6 || headerLength_ > b_.size() - 8) fail("its header is cut short");
    const unsigned format = be16(8);
    tracks_ = be16(10);
    const unsigned division = be16(12);
    if (format == 2)
      throw MidiFileError(fmt::format("{}: a MIDI file of type 2 (independent sequences, no common time); types 0 and 1 are played", name_));
    if (format > 2) fail(fmt::format("its header gives the unknown type {}", format));
    if (format == 0 && tracks_ != 1) fail(fmt::format("a file of type 0 holds one track, its header says {}", tracks_));
    if ((division & 0x8000) == 0) {
      if (division == 0) fail("its header gives 0 pulses a quarter note");
      secondsPerTick_ = 0;
      ppqn_ = division;
    } else {
      // SMPTE time: frames a second (29 is 30 drop-frame) and ticks a frame.
      const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
      const unsigned ticksPerFrame = division & 0xff;
      if (fps != 24 && fps != 25 && fps != 29 && fps != 30) fail(fmt::format("its header gives SMPTE time of {} frames a second", fps));
      if (ticksPerFrame == 0) fail("its header gives SMPTE time of 0 ticks a frame");
      const double rate = fps == 29 ? 30000.0 / 1001.0 : fps;
      secondsPerTick_ = 1.0 / (rate * ticksPerFrame);
    }
  }

  // The track chunks the header promises; chunks of other kinds among them
  // are passed over, as the format asks, and what follows the last is left.
  std::vector<Chunk> findTracks() const {
    std::vector<Chunk> tracks;
    std::size_t at = 8 + headerLength_;
    while (tracks.size() < tracks_) {
      if (at == b_.size())
        fail(fmt::format("its header promises {} tracks, the file holds {}: the file is truncated", tracks_, tracks.size()));
      if (b_.size() - at < 8) fail(fmt::format("it ends inside a chunk header at byte {}: the file is truncated", at));
      const std::uint32_t length = be32(at + 4);
      if (length > b_.size() - at - 8)
        fail(fmt::format("the chunk at byte {} runs past the end of the file: the file is truncated", at));
      if (std::memcmp(b_.data() + at, "MTrk", 4) == 0) tracks.push_back({at + 8, at + 8 + length});
      at += 8 + length;
    }
    return tracks;
  }

  // A variable-length number at p (at most four bytes, 0x0FFFFFFF), moving p
  // past it.
  std::uint32_t number(std::size_t& p, const Chunk& c, std::size_t event, const char* what) const {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (p == c.end) failAt(event, fmt::format("its {} is cut short by the end of the track", what));
      const std::uint8_t byte = b_[p++];
      v = (v << 7) | (byte & 0x7f);
      if ((byte & 0x80) == 0) return v;
    }
    failAt(event, fmt::format("its {} is longer than the four bytes the format allows", what));
  }

  // The length a meta event of this type must have, or -1 when any will do.
  static int metaLength(std::uint8_t type) {
    switch (type) {
      case 0x20: case 0x21: return 1;  // channel prefix, port
      case 0x2f: return 0;             // end of track
      case 0x51: return 3;             // tempo
      case 0x54: return 5;             // SMPTE offset
      case 0x58: return 4;             // time signature
      case 0x59: return 2;             // key signature
      default: return -1;
    }
  }

  // Reads one track, checking every event, giving each channel message to
  // `channel` and each tempo to `tempo`.
  template <class Channel, class TempoChange>
  TrackEnd walk(const Chunk& c, Channel&& channel, TempoChange&& tempo) const {
    std::size_t p = c.begin;
    std::uint64_t tick = 0;
    std::uint8_t running = 0;  // a channel status in force, 0 for none
    while (p < c.end) {
      const std::size_t at = p;
      const std::uint32_t delta = number(p, c, at, "delta time");
      // A sum of four-byte deltas cannot wrap in a file of bounded size;
      // checked anyway, as the times derived from it must be exact.
      if (__builtin_add_overflow(tick, delta, &tick) || tick > (std::uint64_t{1} << 53))
        failAt(at, "its time in pulses overflows");
      if (p == c.end) failAt(at, "it is cut short by the end of the track");
      std::uint8_t status = b_[p];
      if (status < 0x80) {
        if (running == 0)
          failAt(at, fmt::format("a data byte 0x{:02x} stands where a status byte is needed (running status does not "
                                 "carry past a meta or system-exclusive event)", status));
        status = running;
      } else {
        ++p;
      }
      if (status < 0xf0) {
        const std::size_t n = (status & 0xe0) == 0xc0 ? 1 : 2;  // program change and channel pressure: one
        if (c.end - p < n) failAt(at, "a channel message is cut short by the end of the track");
        for (std::size_t k = 0; k < n; ++k)
          if (b_[p + k] >= 0x80) failAt(at, fmt::format("a channel message holds the status byte 0x{:02x} as data", b_[p + k]));
        running = status;
        channel(Event{tick, static_cast<std::uint32_t>(at), status, b_[p], n == 2 ? b_[p + 1] : std::uint8_t{0}});
        p += n;
      } else if (status == 0xf0 || status == 0xf7) {
        // A system-exclusive message or an escape: a length and that many bytes.
        const std::uint32_t length = number(p, c, at, "system-exclusive length");
        if (length > c.end - p) failAt(at, "a system-exclusive event runs past the end of its track");
        p += length;
        running = 0;
      } else if (status == 0xff) {
        if (p == c.end) failAt(at, "a meta event is cut short by the end of the track");
        const std::uint8_t type = b_[p++];
        if (type >= 0x80) failAt(at, fmt::format("a meta event has the type 0x{:02x}; types go to 0x7f", type));
        const std::uint32_t length = number(p, c, at, "meta event length");
        if (length > c.end - p) failAt(at, fmt::format("the meta event 0x{:02x} runs past the end of its track", type));
        const int expected = metaLength(type);
        if ((expected >= 0 && length != static_cast<std::uint32_t>(expected)) || (type == 0 && length != 0 && length != 2))
          failAt(at, fmt::format("the meta event 0x{:02x} has {} data bytes, where the format gives it {}", type, length,
                                 type == 0 ? std::string("0 or 2") : std::to_string(expected)));
        running = 0;
        if (type == 0x51) tempo(tick, (std::uint32_t{b_[p]} << 16) | (std::uint32_t{b_[p + 1]} << 8) | b_[p + 2]);
        p += length;
        if (type == 0x2f) return {true, c.end - p};
      } else {
        failAt(at, fmt::format("the status byte 0x{:02x} is not one a MIDI file may hold", status));
      }
    }
    return {};
  }

  // The tracks' messages merged in time order (ties: the earlier track
  // first), each given its time from the tempo map, checked against the
  // longest render.
  void timeInOrder(const std::vector<std::vector<Event>>& tracks, const std::vector<Tempo>& tempos,
                   std::vector<TimedMidi>& out) const {
    std::size_t total = 0;
    for (const auto& t : tracks) total += t.size();
    out.reserve(total);
    // The tempo in force, from the tick it began and the seconds it began at.
    std::size_t next = 0;
    std::uint64_t fromTick = 0;
    double fromSeconds = 0;
    double perTick = secondsPerTick_ > 0 ? secondsPerTick_ : kDefaultTempo / (ppqn_ * 1000000.0);
    const auto emit = [&](const Event& e) {
      if (secondsPerTick_ == 0) {
        while (next < tempos.size() && tempos[next].tick <= e.tick) {
          fromSeconds += static_cast<double>(tempos[next].tick - fromTick) * perTick;
          fromTick = tempos[next].tick;
          perTick = tempos[next].microseconds / (ppqn_ * 1000000.0);
          ++next;
        }
      }
      const double seconds = fromSeconds + static_cast<double>(e.tick - fromTick) * perTick;
      if (!(seconds <= kMaxMidiSeconds))
        throw MidiFileError(fmt::format("{}: the event at byte {} comes {:.0f} s into the file, past the {:.0f} s a render may last",
                                        name_, e.at, seconds, kMaxMidiSeconds));
      if (kept(e.status)) out.push_back({seconds, e.status, e.data1, e.data2});
    };
    using Head = std::pair<std::uint64_t, std::size_t>;  // tick, track
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    std::vector<std::size_t> read(tracks.size(), 0);
    for (std::size_t t = 0; t < tracks.size(); ++t)
      if (!tracks[t].empty()) heads.push({tracks[t][0].tick, t});
    while (!heads.empty()) {
      const std::size_t t = heads.top().second;
      heads.pop();
      // The track goes on while it stays at or before the next track's time.
      const std::uint64_t limit = heads.empty() ? UINT64_MAX : heads.top().first;
      const std::size_t tieTrack = heads.empty() ? SIZE_MAX : heads.top().second;
      std::size_t& i = read[t];
      do {
        emit(tracks[t][i]);
        ++i;
      } while (i < tracks[t].size() && (tracks[t][i].tick < limit || (tracks[t][i].tick == limit && t < tieTrack)));
      if (i < tracks[t].size()) heads.push({tracks[t][i].tick, t});
    }
  }

  std::span<const std::uint8_t> b_;
  std::string name_;
  std::uint32_t headerLength_ = 0;
  unsigned tracks_ = 0;
  unsigned ppqn_ = 0;
  double secondsPerTick_ = 0;  // SMPTE time; 0 for pulses a quarter note
};

}  // namespace

MidiFileContents parseMidiFile(std::span<const std::uint8_t> bytes, std::string_view name) {
  try {
    return Reader(bytes, name).read();
  } catch (const std::bad_alloc&) {
    throw MidiOutOfMemory(fmt::format("{}: out of memory while reading it", shownText(name, kShownPathLength)));
  }
}

MidiFileContents loadMidiFile(const std::filesystem::path& file) {
  const std::string name = shownPath(file);
  try {
    // Opened without waiting and checked on the descriptor that is read.
    InputFile in(file);
    if (in.missing()) throw MidiFileError(fmt::format("{}: no such MIDI file", name));
    if (!in.ok() && in.problem().rfind("not a regular file", 0) == 0)
      throw MidiFileError(fmt::format("{}: not a regular file", name));
    if (in.ok() && in.size() > kMaxMidiFileBytes)
      throw MidiFileError(fmt::format("{}: {} bytes is larger than the {} bytes a MIDI file may have", name, in.size(), kMaxMidiFileBytes));
    std::string text;
    if (!in.readAll(text)) throw MidiFileError(fmt::format("{}: cannot read it: {}", name, in.problem()));
    if (text.size() > kMaxMidiFileBytes)
      throw MidiFileError(fmt::format("{}: it grew past the {} bytes a MIDI file may have while it was read", name, kMaxMidiFileBytes));
    return parseMidiFile({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, file.native());
  } catch (const std::bad_alloc&) {
    throw MidiOutOfMemory(fmt::format("{}: out of memory while reading it", name));
  }
}

std::vector<TimedMidi> readMidiFile(const std::filesystem::path& file) { return std::move(loadMidiFile(file).messages); }

}  // namespace plovex::render
