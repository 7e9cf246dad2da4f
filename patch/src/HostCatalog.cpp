#include <plovex/patch/HostCatalog.h>

#include <array>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace plovex::render {
namespace {

struct Family {
  std::string_view name;
  std::array<std::string_view, 2> rows;  // empty names are unused
};

constexpr std::array<Family, 8> kFamilies{{
    {"out", {"out.1", "out.2"}},
    {"line", {"line.k", "line.a"}},
    {"linseg", {"linseg.k", "linseg.a"}},
    {"oscil", {"oscil.k", "oscil.a"}},
    {"noise", {"noise.k", "noise.a"}},
    {"soundin", {"soundin", ""}},
    {"linsegr", {"linsegr.k", "linsegr.a"}},
    {"adsr", {"adsr.k", "adsr.a"}},
}};

}  // namespace

std::vector<std::string_view> hostRowNames(std::string_view opcode) {
  std::vector<std::string_view> out;
  for (const auto& f : kFamilies)
    if (f.name == opcode)
      for (auto r : f.rows)
        if (!r.empty()) out.push_back(r);
  return out;
}

std::optional<std::string> hostValueRule(std::string_view opcode, int input, int inputs, double value) {
  // Which inputs are times, in seconds: linsegr's durations and its release
  // time (the odd inputs), adsr's four times.
  bool time = false;
  if (opcode == "linsegr") time = input % 2 == 1 && input < inputs;
  if (opcode == "adsr") time = input != 2;
  if (!time || (value >= 0 && std::isfinite(value))) return std::nullopt;
  return fmt::format("input {} of {} is a time in seconds, {}: expected 0 or more", input + 1, opcode, value);
}

std::optional<std::string> hostArgumentRule(std::string_view opcode, int inputs, int channels) {
  if (opcode == "linseg" && (inputs < 3 || inputs % 2 == 0))
    return fmt::format("linseg takes a start value and pairs of duration and value (3, 5, 7, ... inputs), found {}", inputs);
  if (opcode == "linsegr" && (inputs < 5 || inputs % 2 == 0))
    return fmt::format("linsegr takes a start value, pairs of duration and value, then the release time and the value "
                       "it ends at (5, 7, 9, ... inputs), found {}",
                       inputs);
  if (opcode == "out" && inputs == 2 && channels != 2)
    return std::string("out(aleft, aright) needs a stereo patch: set channels = 2 in [options]");
  return std::nullopt;
}

}  // namespace plovex::render
