#pragma once
// Patches shared by the live suites: a struck network played from MIDI, and
// the same instrument for a [[note]] list written by hand.

#include <string>

namespace plovex::live::test {

// The options and tables of a ring of 64 masses struck at set-up.
inline std::string ringTables(int sampleRate, int ksmps) {
  return "[options]\nsr = " + std::to_string(sampleRate) + "\nksmps = " + std::to_string(ksmps) + R"(
channels = 1
[table.1]
gen = "fill"
size = 64
value = 0.0
[table.2]
gen = "fill"
size = 64
value = 1.0
[table.3]
gen = "sine"
size = 24
partials = [1.0]
[table.4]
gen = "ring"
masses = 64
value = 0.1
[table.5]
gen = "fill"
size = 64
value = 0.01
[table.6]
gen = "fill"
size = 64
value = -0.005
[table.7]
gen = "range"
size = 64
start = 0
step = 1
)";
}

// Each note's network under its voice's id; the key sets the pitch, the
// velocity the level, controller 74 of channel 1 the springs' stiffness.
inline const char* kStrikeInstrument = R"(
[instr.strike]
code = """
kstiff = midicc(1, 74, 1, 3)
scanu(-3, 0.002, 1, 2, 4, 5, 6, 1, kstiff, 2, 2, 0.3, 0.7, 0, 0, 0, 0, p8)
asig = scans(p5 * 0.5, p4, 7, p8, 4)
out(asig)
"""
)";

inline std::string midiSection(double release, int voices) {
  return "[midi]\nchannel = 1\ninstr = \"strike\"\nrelease = " + std::to_string(release) +
         "\nvoices = " + std::to_string(voices) + "\n";
}

}  // namespace plovex::live::test
