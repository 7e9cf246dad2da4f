#pragma once
// The page `plovex play --view` serves, and the JSON it asks for: the
// layout of each instrument's networks with the sliders of the patch's
// controls, and the latest positions of the networks sounding.

#include <plovex/analysis/NetworkDrawing.h>
#include <plovex/perform/LiveNetworks.h>

#include <map>
#include <string>
#include <vector>

namespace plovex::render {

// A slider: a MIDI controller that the patch reads.
struct LiveControl {
  int channel = 1;  // 1..16
  int controller = 0;
  std::string label;
};

std::string livePageText();

std::string liveLayoutJson(const std::string& patchName, const std::map<std::string, std::vector<NetworkDrawing>>& networks,
                           const std::vector<LiveControl>& controls);

// `frames` holds the slots that hold a network, with their slot numbers;
// the touch as the patch reads it goes along, for the page to show.
std::string liveStateJson(const std::vector<std::pair<int, LiveFrame>>& frames, std::uint64_t published, double place = 0,
                          double pressure = 0);

}  // namespace plovex::render
