#pragma once
// What both plug-in hosts compare against: `plovex render --midi` of the
// same notes, each event in the period the plug-in gives it.

#include "../render/EndToEndSupport.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plovex::plugin::test {

inline constexpr int kKsmps = 32;  // of the test patches

struct TimedEvent {
  std::uint64_t frame = 0;  // from the start of the run
  std::vector<std::uint8_t> bytes;
};

std::filesystem::path testPatch(const char* name);
std::string readText(const std::filesystem::path& f);

// Note pairs at random frames with controller 74 moves between, sorted.
std::vector<TimedEvent> randomNotes(unsigned seed, int notes, double rate);

class PluginReference : public render::test::EndToEnd {
 protected:
  // `patch` (made to run at `rate`) rendered from the events; `extra`
  // options go to plovex render (--input FILE).
  std::vector<double> reference(const std::filesystem::path& patch, const std::vector<TimedEvent>& events, double rate,
                                const std::string& extra = "") const;
};

// Bit for bit, ksmps frames late; silence before; the reference not silent.
void expectSameBits(const std::vector<float>& got, const std::vector<double>& ref);

}  // namespace plovex::plugin::test
