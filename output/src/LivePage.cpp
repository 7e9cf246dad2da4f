/*
 * Builds what the live view needs as strings: the page itself, a JSON description of the networks
 * and sliders, and a JSON state with the current positions. The layout carries the geometry and
 * springs, the state carries just the moving values. Both are assembled by hand, so text goes
 * through jsonText and commas are placed by looking at what has been written so far.
 */
#include <plovex/output/LivePage.h>

#include "Json.h"
#include "ViewTemplate.h"

namespace plovex::render {
namespace {

using detail::jsonText;
using detail::list;

std::string drawingJson(const NetworkDrawing& d) {
  return fmt::format("{{\"layout\":{},\"x\":{},\"y\":{},\"links\":{}}}", jsonText(d.layout),
                     list(d.at, [](const Point& p) { return fmt::format("{:.5g}", p.x); }),
                     list(d.at, [](const Point& p) { return fmt::format("{:.5g}", p.y); }), detail::linksJson(d));
}

}  // namespace

std::string livePageText() {
  // The template must contain both markers, because replace throws when find returns npos. The
  // lengths 7 and 8 are those of the markers themselves.
  std::string page(kLivePageHtml);
  page.replace(page.find("@STYLE@"), 7, kViewPageCss);
  page.replace(page.find("@SCRIPT@"), 8, kLivePageJs);
  return page;
}

std::string liveLayoutJson(const std::string& patchName, const std::map<std::string, std::vector<NetworkDrawing>>& networks,
                           const std::vector<LiveControl>& controls) {
  // The opening brace alone has length 1, so a size above 1 means an entry precedes and a comma is
  // needed. The map yields instruments in sorted order.
  std::string nets = "{";
  for (const auto& [instrument, drawings] : networks)
    nets += fmt::format("{}{}:{}", nets.size() > 1 ? "," : "", jsonText(instrument), list(drawings, drawingJson));
  nets += "}";
  const std::string sliders = list(controls, [](const LiveControl& c) {
    return fmt::format("{{\"channel\":{},\"controller\":{},\"label\":{}}}", c.channel, c.controller, jsonText(c.label));
  });
  return fmt::format("{{\"patch\":{},\"networks\":{},\"controls\":{}}}", jsonText(patchName), nets, sliders);
}

std::string liveStateJson(const std::vector<std::pair<int, LiveFrame>>& frames, std::uint64_t published, double place,
                          double pressure) {
  // This bracket stays open through the loop; the closing one is in the final format string.
  std::string slots = "[";
  for (const auto& [k, f] : frames) {
    std::string positions = "[";
    // JSON has no NaN or infinity, so such a position is sent as 0, while place and pressure
    // become null through detail::number.
    for (std::size_t i = 0; i < f.positions.size(); ++i)
      positions += fmt::format("{}{:.5g}", i ? "," : "", std::isfinite(f.positions[i]) ? f.positions[i] : 0.0f);
    positions += "]";
    slots += fmt::format("{}{{\"id\":{},\"generation\":{},\"instrument\":{},\"note\":{},\"ordinal\":{},\"masses\":{},\"step\":{},"
                         "\"frames\":{},\"positions\":{}}}",
                         slots.size() > 1 ? "," : "", k, f.generation, jsonText(f.instrument), f.note, f.ordinal, f.masses, f.step,
                         f.frames, positions);
  }
  return fmt::format("{{\"published\":{},\"touch\":{{\"place\":{},\"pressure\":{}}},\"slots\":{}]}}", published,
                     detail::number(place), detail::number(pressure), slots);
}

}  // namespace plovex::render
