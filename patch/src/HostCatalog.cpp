#include <plovex/patch/HostCatalog.h>

#include <array>
#include <fmt/format.h>
#include <utility>

namespace plovex::render {
namespace {

struct Family {
  std::string_view name;
  std::array<std::string_view, 2> rows;  // empty names are unused
};

constexpr std::array<Family, 6> kFamilies{{
    {"out", {"out.1", "out.2"}},
    {"line", {"line.k", "line.a"}},
    {"linseg", {"linseg.k", "linseg.a"}},
    {"oscil", {"oscil.k", "oscil.a"}},
    {"noise", {"noise.k", "noise.a"}},
    {"soundin", {"soundin", ""}},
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

std::optional<std::string> hostArgumentRule(std::string_view opcode, int inputs, int channels) {
  if (opcode == "linseg" && (inputs < 3 || inputs % 2 == 0))
    return fmt::format("linseg takes a start value and pairs of duration and value (3, 5, 7, ... inputs), found {}", inputs);
  if (opcode == "out" && inputs == 2 && channels != 2)
    return std::string("out(aleft, aright) needs a stereo patch: set channels = 2 in [options]");
  return std::nullopt;
}

}  // namespace plovex::render
