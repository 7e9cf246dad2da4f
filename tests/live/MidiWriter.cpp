#include "MidiWriter.h"

#include <smf.h>

#include <algorithm>
#include <memory>

namespace plovex::live::test {

bool writeSmf(const std::filesystem::path& file, int format, int ppqn, const std::vector<SmfEvent>& events) {
  std::unique_ptr<smf_t, void (*)(smf_t*)> smf(smf_new(), smf_delete);
  if (!smf || smf_set_ppqn(smf.get(), ppqn) != 0) return false;
  int tracks = 1;
  for (const auto& e : events) tracks = std::max(tracks, e.track + 1);
  for (int t = 0; t < tracks; ++t) smf_add_track(smf.get(), smf_track_new());
  if (smf_set_format(smf.get(), format) != 0) return false;
  std::vector<SmfEvent> sorted = events;
  std::stable_sort(sorted.begin(), sorted.end(), [](const SmfEvent& a, const SmfEvent& b) { return a.pulses < b.pulses; });
  for (const auto& e : sorted) {
    smf_event_t* ev = smf_event_new_from_pointer(const_cast<std::uint8_t*>(e.bytes.data()), static_cast<int>(e.bytes.size()));
    if (ev == nullptr) return false;
    smf_track_add_event_pulses(smf_get_track_by_number(smf.get(), e.track + 1), ev, e.pulses);
  }
  return smf_save(smf.get(), file.c_str()) == 0;
}

}  // namespace plovex::live::test
