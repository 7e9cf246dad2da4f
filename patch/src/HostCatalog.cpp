/*
 * Holds what the host knows of its own opcodes: the engine rows behind a name, the rules that type
 * letters cannot express, and the frequency of a note name. Each rule returns a message when it is
 * broken and nothing otherwise, also for opcodes it does not know; the checker adds the place and
 * throws. The count is judged before the inputs, then each text or constant input on its own.
 */
#include <plovex/patch/HostCatalog.h>

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace plovex::render {
namespace {

struct Family {
  std::string_view name;
  std::array<std::string_view, 3> rows;  // empty names are unused
};

// Shorter row lists leave empty names at the end, which hostRowNames skips. The size in the type
// must grow with the list.
constexpr std::array<Family, 10> kFamilies{{
    {"out", {"out.1", "out.2"}},
    {"line", {"line.k", "line.a"}},
    {"linseg", {"linseg.k", "linseg.a"}},
    {"oscil", {"oscil.k", "oscil.a"}},
    {"noise", {"noise.k", "noise.a"}},
    {"soundin", {"soundin", ""}},
    {"linsegr", {"linsegr.k", "linsegr.a"}},
    {"adsr", {"adsr.k", "adsr.a"}},
    {"ampdb", {"ampdb.i", "ampdb.k", "ampdb.a"}},
    {"dbamp", {"dbamp.i", "dbamp.k", "dbamp.a"}},
}};

}  // namespace

// Gives the rows in the order of the table, or an empty list for a name not in it. The views point
// at string literals and stay valid.
std::vector<std::string_view> hostRowNames(std::string_view opcode) {
  std::vector<std::string_view> out;
  for (const auto& f : kFamilies)
    if (f.name == opcode)
      for (auto r : f.rows)
        if (!r.empty()) out.push_back(r);
  return out;
}

// The index counts from 0, the message from 1.
std::optional<std::string> hostValueRule(std::string_view opcode, int input, int inputs, double value) {
  // Which inputs are times, in seconds: linsegr's durations and its release
  // time (the odd inputs), adsr's four times.
  bool time = false;
  // In linsegr(0, 0.1, 1, 0.5, 0) the times are inputs 1 and 3: the duration 0.1 and the release
  // 0.5.
  if (opcode == "linsegr") time = input % 2 == 1 && input < inputs;
  if (opcode == "adsr") time = input != 2;
  // NaN fails the comparison with 0, and infinity fails isfinite.
  if (!time || (value >= 0 && std::isfinite(value))) return std::nullopt;
  return fmt::format("input {} of {} is a time in seconds, {}: expected 0 or more", input + 1, opcode, value);
}

std::optional<double> noteFrequency(std::string_view name) {
  static constexpr std::array<int, 7> kSemitones{9, 11, 0, 2, 4, 5, 7};  // A B C D E F G from C
  if (name.empty()) return std::nullopt;
  const char letter = name.front();
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int semitone = kSemitones[static_cast<std::size_t>(letter - 'A')];
  std::size_t i = 1;
  // A sharp or flat may leave the octave: Cb4 gives key 59, the same as B3.
  if (i < name.size() && (name[i] == '#' || name[i] == 'b')) semitone += name[i++] == '#' ? 1 : -1;
  bool negative = false;
  if (i < name.size() && name[i] == '-') {
    negative = true;
    ++i;
  }
  // Exactly one digit must remain. The length is compared first, so name[i] is not read past the
  // end; "C" and "C10" both stop here.
  if (i + 1 != name.size() || name[i] < '0' || name[i] > '9') return std::nullopt;
  const int octave = negative ? -(name[i] - '0') : name[i] - '0';
  if (octave < -1) return std::nullopt;
  const int key = 12 * (octave + 1) + semitone;  // C4 = 60, A4 = 69
  // F#3 is key 12 * 4 + 6 = 54, 15 semitones below A4, so about 185.0 Hz.
  return 440.0 * std::exp2((key - 69) / 12.0);
}

std::optional<std::string> hostTextRule(std::string_view opcode, std::string_view text) {
  if (opcode == "notehz" && !noteFrequency(text))
    return fmt::format("'{}' is not a note name: a letter C to B, then # or b, then the octave -1 to 9 (C4, F#3, Bb2)", text);
  return std::nullopt;
}

// Looks at the number of inputs and the patch's channels, not at values. A start value plus pairs
// is always an odd count, hence the refusal of even ones.
std::optional<std::string> hostArgumentRule(std::string_view opcode, int inputs, int channels) {
  if (opcode == "linseg" && (inputs < 3 || inputs % 2 == 0))
    return fmt::format("linseg takes a start value and pairs of duration and value (3, 5, 7, ... inputs), found {}", inputs);
  if (opcode == "linsegr" && (inputs < 5 || inputs % 2 == 0))
    return fmt::format("linsegr takes a start value, pairs of duration and value, then the release time and the value "
                       "it ends at (5, 7, 9, ... inputs), found {}",
                       inputs);
  if (opcode == "outpan" && channels != 2)
    return std::string("outpan needs a stereo patch: set channels = 2 in [options]");
  if (opcode == "out" && inputs == 2 && channels != 2)
    return std::string("out(aleft, aright) needs a stereo patch: set channels = 2 in [options]");
  return std::nullopt;
}

}  // namespace plovex::render
