#pragma once
// The messages of a MIDI file handed to a performer on the periods that
// hold their times; once the last one is given every held note is released,
// so the tail ends when the last note has.

#include <plovex/perform/LivePerformer.h>
#include <plovex/perform/MidiFile.h>

#include <plovex/perform/Scheduler.h>

#include <cstddef>
#include <vector>

namespace plovex::render {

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
