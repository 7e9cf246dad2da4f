#pragma once
// What the plug-in saves with a session: the patch's path, every file the
// patch read (its own text first) with the bytes while kStateBudget lasts,
// and the controls the host has moved.  The blob carries a format version
// and a checksum, so a truncated, altered or newer blob is refused rather
// than half read.

#include <plovex/platform/FileCapture.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::plugin {

// File contents kept in a state at most; past it only paths are kept.
inline constexpr std::uintmax_t kStateBudget = std::uintmax_t{16} << 20;
// The controls of the host's fixed bank.
inline constexpr int kControls = 16;
inline constexpr std::uint32_t kStateVersion = 1;

struct PluginState {
  std::string patchPath;
  std::vector<CapturedFile> files;
  // Each control's value (0..1) once the host has moved it.
  std::array<std::optional<float>, kControls> controls{};
};

struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string encodeState(const PluginState& state);
// Throws StateError saying what is wrong with the blob.
PluginState decodeState(std::string_view blob);

}  // namespace plovex::plugin
