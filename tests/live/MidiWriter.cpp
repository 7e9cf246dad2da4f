/*
 * Builds standard MIDI files in memory and on disk for the tests. writeSmf checks its arguments,
 * has smfBytes lay out header and tracks, and writes the result; smfBytes itself checks nothing.
 * oneTrackBytes instead wraps a track body given byte by byte.
 */
#include "MidiWriter.h"

#include <algorithm>
#include <fstream>

namespace plovex::live::test {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Writes a variable-length number: seven bits a byte, highest group first, the top bit set on all
// but the last. 200 becomes 0x81 0x48. Four bytes hold values below 2^28.
void putNumber(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t groups[4];
  int n = 0;
  do {
    groups[n++] = v & 0x7f;
    v >>= 7;
  } while (v != 0 && n < 4);
  while (n-- > 0) out.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

}  // namespace

std::vector<std::uint8_t> smfBytes(int format, int ppqn, const std::vector<SmfEvent>& events) {
  // The highest track number sets the count, so a number without events still gives a track,
  // holding just its end marker.
  int tracks = 1;
  for (const auto& e : events) tracks = std::max(tracks, e.track + 1);
  std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<std::uint8_t>(format), 0,
                                static_cast<std::uint8_t>(tracks), static_cast<std::uint8_t>(ppqn >> 8),
                                static_cast<std::uint8_t>(ppqn)};
  for (int t = 0; t < tracks; ++t) {
    std::vector<SmfEvent> mine;
    for (const auto& e : events)
      if (e.track == t) mine.push_back(e);
    // Stable, so events on the same pulse keep the caller's order.
    std::stable_sort(mine.begin(), mine.end(), [](const SmfEvent& a, const SmfEvent& b) { return a.pulses < b.pulses; });
    std::vector<std::uint8_t> body;
    int now = 0;
    for (const auto& e : mine) {
      // The file stores distances, not positions: pulses 96 and 192 are written as 96 and 96.
      putNumber(body, static_cast<std::uint32_t>(e.pulses - now));
      now = e.pulses;
      body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    // The end-of-track event, at distance 0, so the track ends on its last event. It counts in the
    // length written below.
    body.insert(body.end(), {0x00, 0xff, 0x2f, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// The body goes in unchanged, so the caller supplies any end-of-track event. The length fills one
// byte, for bodies of up to 255 bytes.
std::vector<std::uint8_t> oneTrackBytes(const std::vector<std::uint8_t>& body) {
  const std::uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
  std::vector<std::uint8_t> b(sizeof head + body.size());
  std::copy(std::begin(head), std::end(head), b.begin());
  b[sizeof head - 1] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), b.begin() + sizeof head);
  return b;
}

bool writeSmf(const std::filesystem::path& file, int format, int ppqn, const std::vector<SmfEvent>& events) {
  // A set top bit in the division field would mean SMPTE time instead of pulses, hence the limit
  // of 0x7fff.
  if ((format != 0 && format != 1) || ppqn <= 0 || ppqn > 0x7fff) return false;
  for (const auto& e : events)
    if (e.track < 0 || e.track > 255 || e.pulses < 0 || e.bytes.empty() || (format == 0 && e.track != 0)) return false;
  const std::vector<std::uint8_t> bytes = smfBytes(format, ppqn, events);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushed first, so that a failed open or write shows in the result.
  return static_cast<bool>(out.flush());
}

}  // namespace plovex::live::test
