// The soundin reader: the fuzzed bytes are the sound file a note plays for a
// few periods.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string patch = plovex::fuzz::oneNotePatch("", "a1 = soundin(\"fuzz.wav\")\nout(a1)");
  return plovex::fuzz::renderReading("fuzz.wav", data, size, patch);
}
