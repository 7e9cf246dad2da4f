// The MIDI file reader: the fuzzed bytes are a MIDI file.  Whatever they
// hold, the reader either refuses them with a message or gives messages in
// time order, within the longest render, of the kinds it hands on.

#include <plovex/perform/MidiFile.h>

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

bool handedOn(std::uint8_t status) {
  switch (status & 0xf0) {
    case 0x80: case 0x90: case 0xb0: case 0xd0: case 0xe0: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plovex::render;
  MidiFileContents file;
  try {
    file = parseMidiFile(std::span(data, size), "fuzz.mid");
  } catch (const MidiFileError& e) {
    if (e.what()[0] == '\0') std::abort();
    return 0;
  }
  double last = 0;
  for (const TimedMidi& m : file.messages) {
    if (!(m.seconds >= last && m.seconds <= kMaxMidiSeconds)) std::abort();
    if (!handedOn(m.status) || m.data1 >= 0x80 || m.data2 >= 0x80) std::abort();
    last = m.seconds;
  }
  return 0;
}
