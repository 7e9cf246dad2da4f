#pragma once
// Pieces of the JSON that the view pages carry.

#include <plovex/analysis/NetworkDrawing.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render::detail {

// A JSON string; '<' escaped so that no "</script>" can end the data early.
inline std::string jsonText(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') out += '\\', out += ch;
    else if (c == '<') out += "\\u003c";
    else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
    else out += ch;
  }
  return out + "\"";
}

inline std::string number(double v) { return std::isfinite(v) ? fmt::format("{}", v) : "null"; }

template <typename T, typename F>
std::string list(const std::vector<T>& values, F each) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += each(values[i]);
  }
  return out + "]";
}

// The springs, each two-way one once: i, j, kind (0 both ways, 1 one way:
// j pulls on i, 2 across a wrapped edge).
inline std::string linksJson(const NetworkDrawing& d) {
  std::string out = "[";
  bool first = true;
  for (const auto& [i, j] : d.links) {
    const bool back = std::binary_search(d.links.begin(), d.links.end(), std::pair{j, i});
    if (back && j < i) continue;  // a two-way spring once
    const auto& a = d.at[static_cast<std::size_t>(i)];
    const auto& b = d.at[static_cast<std::size_t>(j)];
    const int kind = d.wraps && std::hypot(a.x - b.x, a.y - b.y) > 1.01 ? 2 : back ? 0 : 1;
    out += fmt::format("{}{},{},{}", first ? "" : ",", i, j, kind);
    first = false;
  }
  return out + "]";
}

}  // namespace plovex::render::detail
