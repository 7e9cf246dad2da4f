#pragma once
// The messages of a MIDI file handed to a performer on the periods that
// hold their times; once the last one is given every held note is released,
// so the tail ends when the last note has.

#include <plovex/perform/LivePerformer.h>
#include <plovex/perform/MidiFile.h>

#include <plovex/perform/Scheduler.h>

#include <array>
#include <cstddef>
#include <vector>

namespace plovex::render {

// The channels (1..16) whose sustain pedal (controller 64) is still down
// after the last message, and the time of that message.
struct PedalsAtEnd {
  std::vector<int> channels;
  double seconds = 0;
};
inline PedalsAtEnd pedalsDownAtEnd(const std::vector<TimedMidi>& messages) {
  std::array<bool, 16> down{};
  PedalsAtEnd out;
  for (const auto& m : messages) {
    out.seconds = m.seconds;
    if ((m.status & 0xf0) == 0xb0 && m.data1 == 64) down[m.status & 0x0f] = m.data2 >= 64;
  }
  for (int c = 0; c < 16; ++c)
    if (down[static_cast<std::size_t>(c)]) out.channels.push_back(c + 1);
  return out;
}

class MidiFeed {
 public:
  MidiFeed(std::vector<TimedMidi> messages, double sampleRate, int ksmps) : messages_(std::move(messages)) {
    periods_.reserve(messages_.size());
    for (const auto& m : messages_) periods_.push_back(periodOf(m.seconds, sampleRate, ksmps));
  }
  // Gives the performer every message due by the period it runs next.
  // Allocates nothing.
  void feed(LivePerformer& performer) {
    const std::int64_t p = performer.period();
    for (; next_ < messages_.size() && periods_[next_] <= p; ++next_)
      performer.take(messages_[next_].status, messages_[next_].data1, messages_[next_].data2);
    if (next_ == messages_.size() && !released_) {
      performer.releaseAll();
      released_ = true;
    }
  }
  bool done() const { return released_; }
  std::int64_t lastPeriod() const { return periods_.empty() ? 0 : periods_.back(); }

 private:
  std::vector<TimedMidi> messages_;
  std::vector<std::int64_t> periods_;
  std::size_t next_ = 0;
  bool released_ = false;
};

}  // namespace plovex::render
