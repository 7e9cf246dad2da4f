/*
 * Turns the bytes of a MIDI file into channel messages timed in seconds, and gives up on the whole
 * file at the first fault. modelRead checks the header and walks the chunks, and hands each
 * track's bounds to readTrack, which steps through them with a Cursor and appends to one list
 * shared by the tracks. That list must be sorted before the tempo map is taken from it, and the
 * map must be complete before times are summed, because a tempo in one track governs the others.
 */
#include "MidiModel.h"

#include <algorithm>
#include <tuple>

namespace plovex::render::test {
namespace {

struct Listed {
  std::uint64_t pulse;
  std::size_t track;
  std::size_t order;
  std::vector<std::uint8_t> bytes;  // a channel message, or FF 51 and the tempo's three bytes
};

// Reads bytes one at a time; any read past `end` marks the reading bad.
struct Cursor {
  const std::vector<std::uint8_t>& file;
  std::size_t at;
  std::size_t end;
  bool bad = false;
  // The 0 given past the end is a filler, so callers test `bad` before they use a value.
  std::uint8_t next() {
    if (at >= end) {
      bad = true;
      return 0;
    }
    return file[at++];
  }
  // Seven bits a byte, high bits first, the top bit saying that more follow: 83 74 gives 3 * 128 +
  // 116 = 500. A fourth byte that still asks for more is refused, so the result fits in 28 bits.
  std::uint32_t number() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = next();
      v = v * 128 + (b & 0x7f);
      if (b < 0x80) return v;
    }
    bad = true;
    return 0;
  }
};

// Big-endian; the caller must have checked that the bytes exist.
std::uint32_t word(const std::vector<std::uint8_t>& f, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v * 256 + f[at + static_cast<std::size_t>(i)];
  return v;
}

bool readTrack(const std::vector<std::uint8_t>& file, std::size_t begin, std::size_t end, std::size_t track,
               std::vector<Listed>& all) {
  Cursor c{file, begin, end};
  std::uint64_t pulse = 0;
  std::uint8_t running = 0;
  std::size_t order = 0;
  while (c.at < end) {
    pulse += c.number();
    if (c.bad) return false;
    std::uint8_t status = c.next();
    if (c.bad) return false;
    std::vector<std::uint8_t> data;
    // Running status: the byte is already the first data byte, so after 90 3c 40 an event 3c 00 is
    // read as 90 3c 00.
    if (status < 0x80) {
      if (running == 0) return false;
      data.push_back(status);
      status = running;
    }
    if (status >= 0x80 && status <= 0xef) {
      const std::size_t size = (status >= 0xc0 && status <= 0xdf) ? 1 : 2;
      while (data.size() < size) data.push_back(c.next());
      if (c.bad) return false;
      for (std::uint8_t d : data)
        if (d >= 0x80) return false;
      running = status;
      data.insert(data.begin(), status);
      all.push_back({pulse, track, order++, data});
    } else if (status == 0xf0 || status == 0xf7) {
      const std::uint32_t size = c.number();
      for (std::uint32_t i = 0; i < size && !c.bad; ++i) c.next();
      if (c.bad) return false;
      running = 0;
    } else if (status == 0xff) {
      const std::uint8_t type = c.next();
      const std::uint32_t size = c.number();
      if (c.bad || type >= 0x80) return false;
      std::vector<std::uint8_t> body;
      for (std::uint32_t i = 0; i < size && !c.bad; ++i) body.push_back(c.next());
      if (c.bad) return false;
      // The length check for 0x51 is also what makes body[0] to body[2] exist below.
      const std::vector<std::tuple<int, std::uint32_t>> fixed{{0x20, 1}, {0x21, 1}, {0x2f, 0}, {0x51, 3},
                                                              {0x54, 5}, {0x58, 4}, {0x59, 2}};
      for (const auto& [t, n] : fixed)
        if (type == t && size != n) return false;
      if (type == 0 && size != 0 && size != 2) return false;
      running = 0;
      if (type == 0x51) all.push_back({pulse, track, order++, {0xff, 0x51, body[0], body[1], body[2]}});
      if (type == 0x2f) return true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<TimedMidi>> modelRead(const std::vector<std::uint8_t>& file) {
  if (file.size() < 14 || !std::equal(file.begin(), file.begin() + 4, "MThd")) return std::nullopt;
  const std::uint32_t headerSize = word(file, 4, 4);
  // The 14 bytes checked above keep the subtraction from wrapping.
  if (headerSize < 6 || headerSize > file.size() - 8) return std::nullopt;
  const std::uint32_t format = word(file, 8, 2), tracks = word(file, 10, 2), division = word(file, 12, 2);
  if (format > 1 || (format == 0 && tracks != 1)) return std::nullopt;
  double smpteSecondsPerTick = 0;
  if (division >= 0x8000) {
    // The high byte is a negative frame rate: 0xe7 is 231, so 256 - 231 = 25.
    const int fps = 256 - static_cast<int>(division >> 8);
    const std::uint32_t perFrame = division % 256;
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || perFrame == 0) return std::nullopt;
    smpteSecondsPerTick = 1.0 / ((fps == 29 ? 30000.0 / 1001.0 : fps) * perFrame);
  } else if (division == 0) {
    return std::nullopt;
  }
  std::vector<Listed> all;
  std::size_t at = 8 + headerSize, found = 0;
  // Chunks of other kinds are stepped over without counting, and bytes after the last promised
  // track are not looked at.
  while (found < tracks) {
    if (at + 8 > file.size()) return std::nullopt;
    const std::size_t size = word(file, at + 4, 4);
    if (at + 8 + size > file.size()) return std::nullopt;
    if (std::equal(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4, "MTrk")) {
      if (!readTrack(file, at + 8, at + 8 + size, found, all)) return std::nullopt;
      ++found;
    }
    at += 8 + size;
  }
  std::sort(all.begin(), all.end(), [](const Listed& a, const Listed& b) {
    return std::tie(a.pulse, a.track, a.order) < std::tie(b.pulse, b.track, b.order);
  });
  // Tempo changes, in the order they take effect.
  std::vector<std::pair<std::uint64_t, double>> tempos;  // pulse, seconds a pulse from there
  for (const Listed& e : all)
    if (e.bytes[0] == 0xff) tempos.push_back({e.pulse, word(e.bytes, 2, 3) / (division * 1000000.0)});
  std::vector<TimedMidi> out;
  for (const Listed& e : all) {
    if (e.bytes[0] == 0xff) continue;
    double seconds = 0;
    if (smpteSecondsPerTick > 0) {
      seconds = static_cast<double>(e.pulse) * smpteSecondsPerTick;
    } else {
      std::uint64_t from = 0;
      double perPulse = 500000 / (division * 1000000.0);
      // At 96 pulses a quarter with a tempo of 1000000 from pulse 96, an event at 192 comes at 0.5
      // + 1.0 = 1.5 s.
      for (const auto& [pulse, next] : tempos) {
        if (pulse > e.pulse) break;
        seconds += static_cast<double>(pulse - from) * perPulse;
        from = pulse;
        perPulse = next;
      }
      seconds += static_cast<double>(e.pulse - from) * perPulse;
    }
    // Checked before the filter below, so a program change too late also refuses the file.
    if (seconds > kMaxMidiSeconds) return std::nullopt;
    const int kind = e.bytes[0] >> 4;
    if (kind == 0x8 || kind == 0x9 || kind == 0xb || kind == 0xd || kind == 0xe)
      out.push_back({seconds, e.bytes[0], e.bytes[1], e.bytes.size() > 2 ? e.bytes[2] : std::uint8_t{0}});
  }
  return out;
}

}  // namespace plovex::render::test
