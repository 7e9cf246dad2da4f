/*
 * Runs one patch at a time for a host, cutting blocks of any size into whole control periods.
 * Control threads build a LoadedPatch in publish() and leave it in pending_; process() picks it up
 * when no period is half gathered, plays it from live_, and hands the old one through retired_ to
 * the housekeeper, which deletes it. Control values travel apart from patches: setControl() stores
 * a value and sets its bit in moved_, and the audio thread applies the marked ones before the next
 * period. The mutex control_ guards the rate, the status and the state last handed over; process()
 * never takes it.
 */
#include <plovex/plugin/PluginCore.h>

#include <plovex/platform/InputFile.h>

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>

#include <dlfcn.h>

namespace plovex::plugin {
namespace {

constexpr float kUntouched = std::numeric_limits<float>::quiet_NaN();
constexpr float kControlDefault = 0.5f;
// A sample this far past full scale (120 dB) is a network blowing up: the
// period is silenced before a float could overflow.  NaN fails the test too.
constexpr double kBlownUp = 1e6;

// A factory patch's name and description: its first line reads
// "# NAME — DESCRIPTION".
std::optional<Preset> presetOf(const std::filesystem::path& file) {
  InputFile in(file);
  std::string text;
  if (!in.readAll(text)) return std::nullopt;
  const std::string first = text.substr(0, text.find('\n'));
  const std::string dash = " \xe2\x80\x94 ";  // an em dash between spaces
  const auto at = first.find(dash);
  if (first.rfind("# ", 0) != 0 || at == std::string::npos) return std::nullopt;
  // For "# Bowl — A struck bowl" the dash is found at 6, so the name is the 4 bytes from 2, and
  // the description starts at 11, the dash with its spaces being 5 bytes long.
  return Preset{first.substr(2, at - 2), first.substr(at + dash.size()), file};
}

}  // namespace

std::vector<Preset> findPresets(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == ".toml") files.push_back(e.path());
  // Directory order is unspecified; sorting makes the indices stable and decides which patch is
  // number 0, the default.
  std::sort(files.begin(), files.end());
  std::vector<Preset> out;
  for (const auto& f : files)
    if (auto p = presetOf(f)) out.push_back(std::move(*p));
  return out;
}

namespace {

// A host value as a float: finite and not a denormal (the host might
// otherwise slow down on it).
float toHost(double v) {
  const float f = static_cast<float>(v);
  return f != 0.0f && std::fabs(f) < FLT_MIN ? 0.0f : f;
}

// Every file held whole and alike: a file kept by its path only may have
// changed on disk, so it never counts as the same.
bool sameFiles(const std::vector<CapturedFile>& a, const std::vector<CapturedFile>& b) {
  const auto whole = [](const CapturedFile& f) { return f.bytes.has_value(); };
  if (!std::all_of(a.begin(), a.end(), whole) || !std::all_of(b.begin(), b.end(), whole)) return false;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CapturedFile& x, const CapturedFile& y) {
    return x.path == y.path && x.bytes == y.bytes && x.missing == y.missing;
  });
}

}  // namespace

std::filesystem::path folderOfThisBinary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&folderOfThisBinary), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  auto file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname).parent_path() : file.parent_path();
}

PluginCore::PluginCore(std::filesystem::path resources, double sampleRate, LogLine log)
    : resources_(std::move(resources)), module_(resources_ / "libscansyn.so"), log_(std::move(log)), rate_(sampleRate) {
  // The arrays start at 0, which would count as a control moved to its minimum.
  for (auto& c : controls_) c.store(kUntouched);
  for (auto& c : lastSent_) c.store(kControlDefault);
  presets_ = findPresets(resources_ / "presets");
  if (presets_.empty()) {
    status_ = fmt::format("no factory patches found in {}", (resources_ / "presets").string());
    say(status_);
  } else {
    loadPreset(0);
  }
  housekeeper_ = std::thread([this] { housekeep(); });
}

// No process() call may be running or follow, since the live patch is deleted here. The
// housekeeper is joined first, because it uses live_ and pops retired_ too.
PluginCore::~PluginCore() {
  {
    std::lock_guard lock(wake_);
    stop_ = true;
  }
  wakeUp_.notify_all();
  housekeeper_.join();
  delete pending_.exchange(nullptr);
  for (LoadedPatch* gone = nullptr; retired_.pop(gone);) delete gone;
  delete live_.exchange(nullptr);
}

void PluginCore::say(const std::string& line) const {
  if (log_) log_(line);
}

// Loads without holding control_, so status() and save() need not wait for a slow load. A refusal
// leaves current_, pending_ and live_ as they were.
bool PluginCore::publish(const PluginState& source) {
  std::unique_ptr<LoadedPatch> loaded;
  double rate = 0;
  {
    std::lock_guard lock(control_);
    rate = rate_;
  }
  try {
    loaded = LoadedPatch::load(source, rate, module_, log_);
  } catch (const LoadError& e) {
    std::lock_guard lock(control_);
    status_ = fmt::format("not loaded: {}", e.what());
    say(status_);
    return false;
  }
  // One lock over all of this keeps current_, the latency and pending_ about the same patch when
  // two threads load at once.
  std::lock_guard lock(control_);
  // The loaded patch's state is kept rather than `source`, which may name only a path: this one
  // holds the captured files.
  current_ = std::make_unique<PluginState>(loaded->state());
  const int ksmps = loaded->ksmps();
  status_ = fmt::format("playing {} ({} Hz, ksmps {}, {} control{})", source.patchPath, rate, ksmps, loaded->patch().params.size(),
                        loaded->patch().params.size() == 1 ? "" : "s");
  latency_.store(static_cast<std::uint32_t>(ksmps), std::memory_order_relaxed);
  // One the audio thread has not taken yet is dropped: it never played.
  delete pending_.exchange(loaded.release(), std::memory_order_acq_rel);
  return true;
}

bool PluginCore::loadFile(const std::filesystem::path& patch) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(patch, ec).lexically_normal();
  PluginState source;
  source.patchPath = (ec ? patch : full).string();
  {
    std::lock_guard lock(control_);
    if (current_) source.controls = current_->controls;
  }
  for (int i = 0; i < kControls; ++i) {
    const float v = controls_[static_cast<std::size_t>(i)].load();
    if (!std::isnan(v)) source.controls[static_cast<std::size_t>(i)] = v;
  }
  return publish(source);
}

bool PluginCore::loadPreset(std::size_t index) {
  if (index >= presets_.size()) return false;
  return loadFile(presets_[index].file);
}

bool PluginCore::restore(std::string_view blob) {
  PluginState state;
  try {
    state = decodeState(blob);
  } catch (const StateError& e) {
    const std::string why = fmt::format("the saved state was refused: {}; the default patch loads", e.what());
    say(why);
    for (auto& c : controls_) c.store(kUntouched);
    for (auto& c : lastSent_) c.store(kControlDefault);
    const bool ok = loadPreset(0);
    std::lock_guard lock(control_);
    // A successful load has just written "playing ..." into the status; the reason for the refusal
    // replaces it. If the default failed to load as well, the status stays as it is.
    status_ = ok ? why : status_;
    return false;
  }
  for (int i = 0; i < kControls; ++i) {
    const auto& c = state.controls[static_cast<std::size_t>(i)];
    controls_[static_cast<std::size_t>(i)].store(c ? *c : kUntouched);
    // The host may send the restored values again; recorded here, they do not count as moves.
    lastSent_[static_cast<std::size_t>(i)].store(c ? *c : kControlDefault);
    // Marks the untouched controls too: if the patch in hand stays, applyControls() must put those
    // back to the patch's defaults.
    moved_.fetch_or(1u << i, std::memory_order_release);
  }
  {
    // The patch in hand, with the same files: nothing to load again (a host
    // restoring a session may do so while it already plays).
    std::lock_guard lock(control_);
    if (current_ && current_->patchPath == state.patchPath && sameFiles(current_->files, state.files)) return true;
  }
  return publish(state);
}

std::string PluginCore::save() const {
  PluginState state;
  {
    std::lock_guard lock(control_);
    if (!current_) return {};
    state = *current_;
  }
  for (int i = 0; i < kControls; ++i) {
    const float v = controls_[static_cast<std::size_t>(i)].load();
    state.controls[static_cast<std::size_t>(i)] = std::isnan(v) ? std::nullopt : std::optional<float>(v);
  }
  return encodeState(state);
}

void PluginCore::setSampleRate(double rate) {
  std::unique_ptr<PluginState> again;
  {
    std::lock_guard lock(control_);
    if (rate == rate_) return;
    rate_ = rate;
    // Files captured with their bytes are served from this copy, so edits made on the disk since
    // the load do not slip in.
    if (current_) again = std::make_unique<PluginState>(*current_);
  }
  if (again) publish(*again);
}

std::string PluginCore::status() const {
  std::lock_guard lock(control_);
  return status_;
}

std::string PluginCore::patchPath() const {
  std::lock_guard lock(control_);
  return current_ ? current_->patchPath : std::string();
}

// ---- Audio thread ----

void PluginCore::setControl(int index, float value) {
  if (index < 0 || index >= kControls || !(value >= 0.0f && value <= 1.0f)) return;
  const auto i = static_cast<std::size_t>(index);
  // At first the stored value is 0.5: a host sending 0.5 leaves the control untouched, while 0.7
  // and then 0.5 leaves it moved, at 0.5.
  if (lastSent_[i].exchange(value, std::memory_order_relaxed) == value) return;
  controls_[i].store(value, std::memory_order_relaxed);
  // Set after the value, with release, so that the acquire in applyControls() sees the value that
  // belongs to the bit.
  moved_.fetch_or(1u << index, std::memory_order_release);
}

// Between periods, on the audio thread: the controls moved since.
void PluginCore::applyControls(LoadedPatch& p) {
  std::uint32_t moved = moved_.exchange(0, std::memory_order_acquire);
  // The loop ends once the last set bit is shifted out, so i stays below kControls even for a
  // patch with more parameters. Bits beyond a shorter patch's parameters are dropped, but the
  // values stay in controls_ for the next patch.
  for (std::size_t i = 0; moved != 0 && i < p.patch().params.size(); ++i, moved >>= 1) {
    if ((moved & 1u) == 0) continue;
    const render::PatchParam& q = p.patch().params[i];
    const float v = controls_[i].load(std::memory_order_relaxed);  // NaN: back to the patch's default
    // With min 100, max 900 and v 0.25 this gives 300.
    p.performer().setParam(static_cast<int>(i), std::isnan(v) ? q.def : q.min + (q.max - q.min) * v);
  }
}

float PluginCore::control(int index) const {
  if (index < 0 || index >= kControls) return 0.0f;
  const float v = controls_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
  return std::isnan(v) ? 0.5f : v;
}

void PluginCore::setMasterDb(float db) { masterDb_.store(std::clamp(db, -60.0f, 12.0f), std::memory_order_relaxed); }

void PluginCore::setPlaying(bool playing) {
  if (playing_ && !playing)
    if (LoadedPatch* p = live_.load(std::memory_order_relaxed)) p->performer().releaseAll();
  playing_ = playing;
}

void PluginCore::setTransport(bool playing, std::uint64_t frame) {
  // Has to run before setPlaying(), which overwrites the playing_ it compares with. The remainder
  // keeps the position non-negative as a signed number, because -1 in rollFrom_ means there is
  // nothing to align.
  if (playing && !playing_) rollFrom_ = static_cast<std::int64_t>(frame % (std::uint64_t{1} << 62));
  setPlaying(playing);
}

// At the start of a block, the transport having started at `frame`: the
// period in hand is cut or stretched so that periods start on the
// timeline's multiples of ksmps.  The frames it skips in the input are
// silence; the output goes on from the same place in the last period.
void PluginCore::alignTo(std::int64_t frame) {
  LoadedPatch* p = live_.load(std::memory_order_relaxed);
  if (p == nullptr) return;
  const int k = p->ksmps();
  // With ksmps 64 and a roll from 1000 this is 40: if 10 frames were gathered, 10 to 39 become
  // silence; if 50 were, the next input overwrites from 40 on.
  const int want = static_cast<int>(frame % k);
  if (want == fill_) return;
  for (std::size_t c = 0; c < static_cast<std::size_t>(kInputs) && want > fill_; ++c) {
    float* to = p->input.data() + c * static_cast<std::size_t>(k);
    std::fill(to + fill_, to + want, 0.0f);
  }
  fill_ = want;
}

void PluginCore::takeOver() {
  if (pending_.load(std::memory_order_relaxed) == nullptr) return;
  // The one given up goes to the housekeeper; a swap never waits for it to
  // be freed, so when a patch takes over does not hang on that thread.
  LoadedPatch* gone = live_.load(std::memory_order_relaxed);
  if (gone != nullptr && !retired_.push(gone)) return;  // sixteen not yet freed: next period
  LoadedPatch* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
  for (int i = 0; i < kControls && static_cast<std::size_t>(i) < next->patch().params.size(); ++i) {
    const float v = controls_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    if (std::isnan(v)) continue;
    const render::PatchParam& q = next->patch().params[static_cast<std::size_t>(i)];
    next->performer().setParam(i, q.min + (q.max - q.min) * v, false);
  }
  live_.store(next, std::memory_order_release);
  fill_ = 0;
}

void PluginCore::runPeriod(LoadedPatch& p) {
  const int k = p.ksmps();
  applyControls(p);
  // The period's input, gathered from the host's blocks, for in(1) and in(2).
  render::RenderBus& in = p.bus();
  for (int c = 0; c < in.inputChannels; ++c) {
    const float* from = p.input.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(k);
    std::copy(from, from + k, in.input(c));
  }
  if (!p.aborted.load(std::memory_order_relaxed)) {
    try {
      p.performer().settle();
      p.performer().runPeriod();
    } catch (...) {
      p.aborted.store(true, std::memory_order_relaxed);  // the engine reported why
    }
  }
  const render::RenderBus& bus = p.bus();
  bool finite = !p.aborted.load(std::memory_order_relaxed);
  for (double v : bus.samples) finite = finite && std::fabs(v) <= kBlownUp;
  if (!finite) {
    std::fill(p.lastPeriod.begin(), p.lastPeriod.end(), 0.0f);
    // A patch that blew up, unlike an aborted one, is run again next period. The flag leaves the
    // log line to the housekeeper, off the audio thread.
    if (!p.aborted.load(std::memory_order_relaxed)) {
      p.performer().endAll();
      p.blewUp.store(true, std::memory_order_relaxed);
    }
    return;
  }
  for (int c = 0; c < kOutputs; ++c) {
    // min() sends the single channel of a mono patch to both outputs.
    const double* from = bus.samples.data() + static_cast<std::size_t>(std::min(c, bus.channels - 1)) * static_cast<std::size_t>(k);
    float* to = p.lastPeriod.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(k);
    for (int i = 0; i < k; ++i) to[i] = toHost(from[i] * gain_);
  }
}

void PluginCore::process(std::span<const float* const> in, std::span<float* const> out, std::uint32_t frames,
                         std::span<const MidiMessage> midi) {
  const float db = masterDb_.load(std::memory_order_relaxed);
  // -6 dB gives about 0.501. The gain goes into lastPeriod as a period is finished, so a change is
  // heard only from the next period on.
  gain_ = db == 0.0f ? 1.0 : std::pow(10.0, db / 20.0);
  if (rollFrom_ >= 0) {
    alignTo(rollFrom_);
    rollFrom_ = -1;
  }
  std::size_t next = 0;
  std::uint32_t done = 0;
  while (done < frames) {
    // Only when nothing is gathered: a new patch has its own ksmps and buffers, and the input so
    // far belongs to the old one.
    if (fill_ == 0) takeOver();
    LoadedPatch* p = live_.load(std::memory_order_relaxed);
    if (p == nullptr) {
      for (float* o : out) std::fill(o + done, o + frames, 0.0f);
      return;
    }
    const int k = p->ksmps();
    // With ksmps 64, 48 frames gathered and a block of 100, the segments are 16, 64 and 20.
    const std::uint32_t seg = std::min<std::uint32_t>(frames - done, static_cast<std::uint32_t>(k - fill_));
    // Sent before the period runs below, so each event falls in the period that holds its frame;
    // this relies on `midi` being in frame order.
    for (; next < midi.size() && midi[next].frame < done + seg; ++next) {
      const MidiMessage& m = midi[next];
      if (m.size >= 1 && m.data[0] >= 0x80 && m.data[0] < 0xf0)
        p->performer().take(m.data[0], m.size >= 2 ? m.data[1] & 0x7f : 0, m.size >= 3 ? m.data[2] & 0x7f : 0);
    }
    // Both inputs are copied before any output is written, so a host may pass the same buffers for
    // both.
    for (std::size_t c = 0; c < static_cast<std::size_t>(kInputs); ++c) {
      float* to = p->input.data() + c * static_cast<std::size_t>(k) + static_cast<std::size_t>(fill_);
      if (c < in.size() && in[c] != nullptr)
        std::copy(in[c] + done, in[c] + done + seg, to);
      else
        std::fill(to, to + seg, 0.0f);
    }
    for (std::size_t c = 0; c < out.size(); ++c) {
      // Reads the last period at the same offset the input is written to, which makes the lag
      // exactly ksmps frames. Must come before runPeriod() overwrites lastPeriod.
      const float* from = p->lastPeriod.data() + std::min<std::size_t>(c, kOutputs - 1) * static_cast<std::size_t>(k) +
                          static_cast<std::size_t>(fill_);
      std::copy(from, from + seg, out[c] + done);
    }
    fill_ += static_cast<int>(seg);
    done += seg;
    if (fill_ == k) {
      runPeriod(*p);
      fill_ = 0;
    }
  }
  // Events past the block's end (a host's mistake) go to the period in hand.
  if (LoadedPatch* p = live_.load(std::memory_order_relaxed))
    for (; next < midi.size(); ++next) {
      const MidiMessage& m = midi[next];
      if (m.size >= 1 && m.data[0] >= 0x80 && m.data[0] < 0xf0)
        p->performer().take(m.data[0], m.size >= 2 ? m.data[1] & 0x7f : 0, m.size >= 3 ? m.data[2] & 0x7f : 0);
    }
}

// ---- Housekeeper ----

void PluginCore::housekeep() {
  std::unique_lock lock(wake_);
  while (!stop_) {
    // The wait gives up the lock, which lets the destructor set stop_. It ends by itself after 5
    // ms, since the audio thread never notifies.
    wakeUp_.wait_for(lock, std::chrono::milliseconds(5));
    if (stop_) break;
    for (LoadedPatch* gone = nullptr; retired_.pop(gone);) delete gone;
    LoadedPatch* p = live_.load(std::memory_order_acquire);
    if (p == nullptr) continue;
    p->performer().housekeep();
    p->engine().drainReports();
    if (p->blewUp.load(std::memory_order_relaxed) && !p->blowUpSaid) {
      // blewUp is not cleared, so this keeps the line to one per patch.
      p->blowUpSaid = true;
      say(fmt::format("{}: a network blew up (samples not finite): the notes were silenced, and the next note sets up afresh",
                      p->state().patchPath));
    }
  }
}

}  // namespace plovex::plugin
