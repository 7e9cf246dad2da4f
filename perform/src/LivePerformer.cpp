/*
 * Plays a patch one control period at a time, mixing the scheduled notes of its list with notes
 * started by MIDI. Everything is built in prepare, which must come before the first runPeriod;
 * after that, note-ons only reuse voices built there. MIDI messages and parameter changes alter
 * targets and end periods, and runPeriod acts on them: it starts, sets up, performs and ends
 * notes. The active list holds raw pointers in run order to voices owned by the two voice lists.
 * Voices that need more memory travel through one ring to housekeep and come back through another.
 */
#include <plovex/perform/LivePerformer.h>

#include <plovex/engine/NoteInstance.h>

#include <algorithm>
#include <cmath>

namespace plovex::render {
namespace {

// Run memory is reserved in chunks of this size.
constexpr std::size_t kRunMemoryChunk = 4u << 20;
// Instance memory reserved per note: twice what the trial set-up used, and
// this much more.
constexpr std::size_t kInstanceSlack = 64u << 10;
// The key and velocity of the trial set-up of a MIDI instrument.
constexpr int kTrialKey = 60;

// Equal temperament from key 69 at 440 Hz: key 57 gives 220, key 60 about 261.6.
double keyFrequency(int key) { return 440.0 * std::exp2((key - 69) / 12.0); }

// The run order of the list's notes, on the fields a voice keeps of it.
bool before(const auto* a, const auto* b) {
  const auto order = [](const auto* v) {
    ScheduledNote s;
    s.instrument = v->instrIndex;
    s.start = v->start;
    s.number = v->number;
    return s;
  };
  return runsBefore(order(a), order(b));
}

}  // namespace

// The bus is given pointers to members of this object, which the destructor takes back.
LivePerformer::LivePerformer(Engine& engine, const PreparedPatch& prepared, RenderBus& bus, double sampleRate)
    : engine_(engine), prepared_(prepared), bus_(bus), sampleRate_(sampleRate), ksmps_(prepared.patch.options.ksmps) {
  bus_.midi = &input_;
  bus_.sounds = &sounds_;
  bus_.params = paramBankOf(prepared.patch);
  paramTargets_ = bus_.params.values;
  // The share of the remaining gap closed each period. With 48 samples a period at 48000 Hz and
  // smooth 0.01 s, it is 1 - exp(-0.1), about 0.095. No smoothing gives exactly 1.0, which
  // runPeriod tests for to copy the target outright.
  for (const PatchParam& q : prepared.patch.params)
    paramSteps_.push_back(q.smooth > 0 ? 1.0 - std::exp(-ksmps_ / (sampleRate_ * q.smooth)) : 1.0);
  // -1 marks a channel without an instrument, whose note-ons are ignored. Where two maps claim a
  // channel, the later one gets it.
  mapOfChannel_.fill(-1);
  for (std::size_t m = 0; m < prepared.patch.midi.size(); ++m) {
    const MidiMap& map = prepared.patch.midi[m];
    releasePeriods_.push_back(periodsOf(map.release, sampleRate_, ksmps_));
    for (std::size_t c = 0; c < 16; ++c)
      if (map.channels[c]) mapOfChannel_[c] = static_cast<int>(m);
  }
}

// The active list points into the two owning lists, so it is emptied first.
LivePerformer::~LivePerformer() {
  active_.clear();
  listNotes_.clear();
  voices_.clear();
  bus_.midi = nullptr;
  bus_.sounds = nullptr;
}

// Sets up and ends a throwaway note to see how much memory it takes. A peak of 100 KiB gives 2 *
// 100 + 64 = 264 KiB.
std::size_t LivePerformer::measure(const Program& prog, const Note& note) {
  // Unseen: no picture, no report, no error counted, no note number taken.
  struct Trial {
    Engine& e;
    explicit Trial(Engine& engine) : e(engine) { e.setTrial(true); }
    // The trial note is declared after this guard and so destroyed before it, while the engine is
    // still in trial mode.
    ~Trial() { e.setTrial(false); }
  } unseen(engine_);
  auto trial = buildNote(engine_, prog, note);
  trial->init();
  trial->end();
  return 2 * trial->peakBytes() + kInstanceSlack;
}

void LivePerformer::prepare() {
  const Patch& patch = prepared_.patch;
  const auto programOf = [&](const std::string& name) -> const Program& {
    return prepared_.programs[static_cast<std::size_t>(patch.findInstrument(name)->number - 1)];
  };
  // One trial set-up per instrument, in file order, before any period: it
  // also makes what a module creates once (its globals) off the audio thread.
  std::vector<std::size_t> reserve(patch.instruments.size(), 0);
  for (const Instrument& instr : patch.instruments) {
    const Program& prog = programOf(instr.name);
    // Ends up as the largest need among the instrument's MIDI maps and list notes, since set-up
    // can depend on the fields.
    std::size_t& bytes = reserve[static_cast<std::size_t>(instr.number - 1)];
    for (const MidiMap& m : patch.midi) {
      if (m.instrument != instr.name) continue;
      Note trial;
      trial.instrument = instr.name;
      trial.duration = -1;
      const int channel = static_cast<int>(std::find(m.channels.begin(), m.channels.end(), true) - m.channels.begin());
      // The same values, in the same order, as noteOn writes to p4 to p8: frequency, velocity,
      // key, channel from 1, voice number.
      trial.fields = {keyFrequency(kTrialKey), 1.0, static_cast<double>(kTrialKey), channel + 1.0, 1.0};
      bytes = std::max(bytes, measure(prog, trial));
    }
    for (const Note& n : patch.notes)
      if (n.instrument == instr.name) bytes = std::max(bytes, measure(prog, n));
  }
  engine_.reserveRunMemory(kRunMemoryChunk);

  const Schedule schedule = makeSchedule(patch);
  for (const ScheduledNote& s : schedule.notes) {
    const Note& note = patch.notes[static_cast<std::size_t>(s.note)];
    auto v = std::make_unique<Voice>();
    v->note = buildNote(engine_, prepared_.programs[static_cast<std::size_t>(s.instrument)], note);
    v->note->prepareForReuse(reserve[static_cast<std::size_t>(s.instrument)]);
    v->instrIndex = s.instrument;
    v->start = s.start;
    v->number = s.number;
    v->firstPeriod = s.firstPeriod;
    v->endPeriod = s.firstPeriod + s.periods;
    listNotes_.push_back(std::move(v));
  }
  // MIDI notes are numbered on from the list: after 10 list notes the first gets 11.
  nextNumber_ = static_cast<int>(patch.notes.size()) + 1;
  for (std::size_t m = 0; m < patch.midi.size(); ++m) {
    const MidiMap& map = patch.midi[m];
    const Instrument* instr = patch.findInstrument(map.instrument);
    Note blank;
    blank.instrument = map.instrument;
    blank.duration = -1;
    // Twice the playable voices, so that released notes can ring on while new ones are held: with
    // 8 voices, 8 may be held and 8 more fading before one has to be cut off.
    for (int i = 0; i < 2 * map.voices; ++i) {
      auto v = std::make_unique<Voice>();
      // The last argument collects where the note keeps its p-fields, so that noteOn can fill them
      // in without building the note again.
      v->note = buildNote(engine_, programOf(map.instrument), blank, &v->pfields);
      v->note->prepareForReuse(reserve[static_cast<std::size_t>(instr->number - 1)]);
      v->instrIndex = instr->number - 1;
      v->map = static_cast<int>(m);
      v->voiceNumber = static_cast<int>(voices_.size()) + 1;
      voices_.push_back(std::move(v));
    }
  }
  sounds_.sealed = true;  // from here on every file is read
  // A voice is in the active list at most once, so with this capacity starting a note never
  // reallocates it.
  active_.reserve(listNotes_.size() + voices_.size());
  engine_.reserveNotes(listNotes_.size() + voices_.size());
}

// The low four bits of status are the channel, the high four the kind: 0x93 is a note-on on
// channel index 3.
void LivePerformer::take(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  const int channel = status & 0x0f;
  switch (status & 0xf0) {
    case 0x90:
      if (data2 > 0) {
        noteOn(channel, data1 & 0x7f, data2 & 0x7f);
        break;
      }
      [[fallthrough]];  // a note-on of velocity 0 is a note-off
    case 0x80: noteOff(channel, data1 & 0x7f); break;
    case 0xb0:
      input_.take(status, data1, data2);
      // Controls follow their controller number on any channel. Only the target moves here;
      // runPeriod brings the value after it. With a range of 0 to 10, data 127 gives 10.
      for (std::size_t i = 0; i < prepared_.patch.params.size(); ++i) {
        const PatchParam& q = prepared_.patch.params[i];
        if (q.cc == (data1 & 0x7f)) paramTargets_[i] = q.min + (q.max - q.min) * ((data2 & 0x7f) / 127.0);
      }
      if (data1 == 64) pedal(channel, data2 >= 64);
      // Notes kept by the pedal are released too, as their end is still kHeld. release leaves the
      // active list alone, so it may be called while walking it.
      if (data1 == 120 || data1 == 123)  // all sound off, all notes off
        for (Voice* v : active_)
          if (v->map >= 0 && v->channel == channel && v->endPeriod == kHeld) release(*v);
      break;
    default: input_.take(status, data1, data2); break;
  }
}

// List notes play on to their scheduled ends. The pedals are cleared so that later note-offs
// release at once.
void LivePerformer::releaseAll() {
  pedalDown_.fill(false);
  for (Voice* v : active_)
    if (v->map >= 0 && v->endPeriod == kHeld) release(*v);
}

// Cuts list notes as well, without a release. List notes that have not started are still started
// when their period comes.
void LivePerformer::endAll() {
  for (Voice* v : active_) endVoice(*v);
  active_.clear();
}

void LivePerformer::setParam(int index, double value, bool glide) {
  if (index < 0 || static_cast<std::size_t>(index) >= paramTargets_.size()) return;
  const auto i = static_cast<std::size_t>(index);
  const PatchParam& q = prepared_.patch.params[i];
  paramTargets_[i] = std::clamp(value, q.min, q.max);
  // Moving the value along with the target leaves runPeriod no gap to glide over.
  if (!glide) bus_.params.values[i] = paramTargets_[i];
}

void LivePerformer::pedal(int channel, bool down) {
  const auto c = static_cast<std::size_t>(channel);
  // Pedals may send a run of values; only a change between up and down counts.
  if (pedalDown_[c] == down) return;
  pedalDown_[c] = down;
  if (down) return;
  for (Voice* v : active_)
    if (v->map >= 0 && v->channel == channel && v->sustained && v->endPeriod == kHeld) release(*v);
}

// The longer of the map's release and the note's own tail wins: released at period 100 with 20 and
// 35 periods, the note ends at 135.
std::int64_t LivePerformer::releaseEnd(const Voice& v) const {
  const std::int64_t entry = releasePeriods_[static_cast<std::size_t>(v.map)];
  return v.releasedAt + std::max(entry, releaseTailPeriods(v.release.tail, sampleRate_, ksmps_));
}

// Only marks the voice; it goes on performing until endDue finds its end reached.
void LivePerformer::release(Voice& v) {
  v.sustained = false;
  v.release.released = true;
  v.releasedAt = period_;
  v.endPeriod = releaseEnd(v);
  // Not set up yet: its envelopes have not said how long they release, so
  // it gets its set-up period and is measured after it.
  if (v.pendingInit) v.endPeriod = std::max(v.endPeriod, period_ + 1);
}

// Gives a list note its tail once, when its scheduled end comes: an end of 200 and a tail of 30
// periods make 230. At 230 the released flag makes this return false, and the note ends.
bool LivePerformer::extendForRelease(Voice& v) {
  if (v.map >= 0 || v.release.released || !(v.release.tail > 0)) return false;
  v.release.released = true;
  v.releasedAt = v.endPeriod;
  v.endPeriod += releaseTailPeriods(v.release.tail, sampleRate_, ksmps_);
  return true;
}

LivePerformer::Voice* LivePerformer::freeVoice(int map) {
  for (auto& v : voices_)
    if (v->map == map && !v->busy && !v->growing) return v.get();
  // A voice in release, the oldest, is ended to make room.
  Voice* oldest = nullptr;
  for (Voice* v : active_)
    if (v->map == map && v->endPeriod != kHeld && (oldest == nullptr || before(v, oldest))) oldest = v;
  if (oldest == nullptr) return nullptr;
  stolen_.fetch_add(1, std::memory_order_relaxed);
  endVoice(*oldest);
  std::erase(active_, oldest);
  // endVoice may have sent the stolen voice off to grow, which makes it unusable for now. Trying
  // again ends because each round takes one voice out of the active list.
  return oldest->growing ? freeVoice(map) : oldest;
}

void LivePerformer::noteOn(int channel, int key, int velocity) {
  const int map = mapOfChannel_[static_cast<std::size_t>(channel)];
  if (map < 0) return;
  const MidiMap& m = prepared_.patch.midi[static_cast<std::size_t>(map)];
  int held = 0;
  Voice* oldestHeld = nullptr;
  for (Voice* v : active_) {
    if (v->map != map || v->endPeriod != kHeld) continue;
    ++held;
    if (oldestHeld == nullptr || before(v, oldestHeld)) oldestHeld = v;
  }
  // A released voice no longer counts as held but stays active, so freeVoice can still take it if
  // nothing else is free.
  if (held >= m.voices && oldestHeld != nullptr) release(*oldestHeld);
  Voice* v = freeVoice(map);
  if (v == nullptr) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // In seconds: period 750 with 64 samples a period at 48000 Hz is 1.0.
  v->start = static_cast<double>(period_) * ksmps_ / sampleRate_;
  v->number = nextNumber_++;
  v->note->restart(v->number, v->start);
  // Only the p-fields the instrument uses have a slot here. p3 is -1 because the length of a held
  // note is unknown, and fields past p8 read 0.
  for (const PFieldSlot& f : v->pfields) {
    switch (f.p) {
      case 1: *f.value = v->instrIndex + 1; break;
      case 2: *f.value = v->start; break;
      case 3: *f.value = -1; break;
      case 4: *f.value = keyFrequency(key); break;
      case 5: *f.value = velocity / 127.0; break;
      case 6: *f.value = key; break;
      case 7: *f.value = channel + 1; break;
      case 8: *f.value = v->voiceNumber; break;
      default: *f.value = 0; break;
    }
  }
  v->firstPeriod = period_;
  v->endPeriod = kHeld;
  v->release = NoteRelease{};
  v->sustained = false;
  v->channel = channel;
  v->key = key;
  startVoice(*v);
}

void LivePerformer::noteOff(int channel, int key) {
  // The latest held note of this key on this channel.
  Voice* latest = nullptr;
  // Notes already left to the pedal are skipped, so when a key is struck again under the pedal,
  // its note-off goes to the new note and not the old one.
  for (Voice* v : active_)
    if (v->map >= 0 && v->channel == channel && v->key == key && v->endPeriod == kHeld && !v->sustained &&
        (latest == nullptr || before(latest, v)))
      latest = v;
  if (latest == nullptr) return;
  if (pedalDown_[static_cast<std::size_t>(channel)])
    latest->sustained = true;  // the pedal holds it until it comes up
  else
    release(*latest);
}

void LivePerformer::startVoice(Voice& v) {
  v.busy = true;
  v.pendingInit = true;
  // Inserting in place keeps the active list in run order, which the set-up and perform loops of
  // runPeriod follow.
  active_.insert(std::upper_bound(active_.begin(), active_.end(), &v, [](const Voice* a, const Voice* b) { return before(a, b); }),
                 &v);
}

// Leaves the voice in the active list; the caller must take it out.
void LivePerformer::endVoice(Voice& v) {
  v.note->end();
  v.busy = false;
  v.pendingInit = false;
  // Reserves are to stay at least twice the peak: with 1024 KiB reserved, a peak of 600 needs
  // 1200, so the voice is queued. While growing is set, freeVoice passes it over.
  if (v.map >= 0 && (v.note->overflowed() || 2 * v.note->peakBytes() > v.note->reservedBytes())) {
    v.growing = toGrow_.push(&v);
  }
}

void LivePerformer::endDue(std::int64_t last) {
  for (auto it = active_.begin(); it != active_.end();) {
    if ((*it)->endPeriod <= last && !extendForRelease(**it)) {
      endVoice(**it);
      it = active_.erase(it);
    } else {
      ++it;
    }
  }
}

void LivePerformer::settle() {
  // A note whose end falls on this period (a note-off with no release) ends
  // now, before anything of this period runs: as it would have at the end
  // of the last one, had its note-off been known then.
  endDue(period_);
}

void LivePerformer::runPeriod() {
  Voice* back = nullptr;
  while (grown_.pop(back)) back->growing = false;
  for (std::size_t i = 0; i < paramTargets_.size(); ++i) {
    double& v = bus_.params.values[i];
    v = paramSteps_[i] == 1.0 ? paramTargets_[i] : v + (paramTargets_[i] - v) * paramSteps_[i];
  }
  // Relies on the list being ordered by first period and on period_ advancing by one, since only
  // the next note is looked at and must match exactly.
  for (; nextList_ < listNotes_.size() && listNotes_[nextList_]->firstPeriod == period_; ++nextList_) {
    Voice& v = *listNotes_[nextList_];
    v.note->restart(v.number, v.start);
    v.release = NoteRelease{};
    startVoice(v);
  }
  // Set-up in run order, once every note of the period is in place.
  for (Voice* v : active_)
    if (v->pendingInit) {
      v->pendingInit = false;
      // Points the bus at this voice's release state while its code runs, so what is read or set
      // there belongs to this note alone.
      bus_.note = &v->release;
      v->note->init();
      if (v->map >= 0 && v->release.released) v->endPeriod = releaseEnd(*v);  // released before its set-up
    }
  bus_.clear();
  for (Voice* v : active_)
    if (period_ < v->endPeriod) {
      bus_.note = &v->release;
      v->note->perform();
    }
  bus_.note = nullptr;
  // Looks one period ahead: a note ending at period_ + 1 has just performed its last period.
  endDue(period_ + 1);
  ++period_;
}

bool LivePerformer::idle() const { return active_.empty() && nextList_ == listNotes_.size(); }

void LivePerformer::housekeep() {
  engine_.replenishReserves();
  Voice* v = nullptr;
  while (toGrow_.pop(v)) {
    // At least doubles the reserve: with 1 MiB reserved and a peak of 1.5, it becomes 2 * max(1,
    // 3) = 6 MiB. The voice is not reused until runPeriod takes it from the ring and clears
    // growing.
    v->note->growReserve(2 * std::max(v->note->reservedBytes(), 2 * v->note->peakBytes()));
    grown_.push(v);  // never full: the ring holds every voice
  }
}

}  // namespace plovex::render
