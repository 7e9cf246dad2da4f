#pragma once
// The live state of MIDI input that the engine's own MIDI opcodes read at
// control rate: every controller, pitch bend and channel pressure of the 16
// channels.  Written by the period loop between periods, read by opcodes
// inside them, on the same thread.

#include <array>
#include <cstdint>

namespace plovex::render {

struct MidiInput {
  std::array<std::array<std::uint8_t, 128>, 16> controllers{};  // 0..127
  std::array<std::uint16_t, 16> bend{};                          // 0..16383, 8192 at rest
  std::array<std::uint8_t, 16> pressure{};                       // 0..127

  MidiInput() { bend.fill(8192); }
  // A channel message: controller, pitch bend or channel pressure change the
  // state; anything else leaves it alone.
  void take(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    const std::size_t ch = status & 0x0f;
    switch (status & 0xf0) {
      case 0xb0: controllers[ch][data1 & 0x7f] = data2 & 0x7f; break;
      case 0xd0: pressure[ch] = data1 & 0x7f; break;
      case 0xe0: bend[ch] = static_cast<std::uint16_t>((data1 & 0x7f) | ((data2 & 0x7f) << 7)); break;
      default: break;
    }
  }
};

// Pitch bend as -1 ... +1, exactly 0 at rest (8192).
inline double bendAmount(std::uint16_t v) {
  return v >= 8192 ? (v - 8192) / 8191.0 : (static_cast<double>(v) - 8192.0) / 8192.0;
}

}  // namespace plovex::render
