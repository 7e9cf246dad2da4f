// plovex play: the patch's engine runs whole control periods on JACK's
// process thread.  Each callback copies the samples of the period in hand
// to the output ports and runs the next period whenever that one is used up,
// so ksmps need not divide the server's period: a small buffer of one period
// (the bus) sits between them, which costs at most ksmps - 1 frames of
// latency and keeps the periods exactly those of `plovex render --midi`.
// MIDI messages that arrive within a callback go to the period whose
// output starts nearest after them.

#include <plovex/live/Player.h>

#include "JackClient.h"
#include "ViewServer.h"

#include <plovex/output/AudioWriter.h>
#include <plovex/output/OutputChecks.h>
#include <plovex/output/ReportPrinter.h>
#include <plovex/perform/ExitStatus.h>
#include <plovex/perform/LiveNetworks.h>
#include <plovex/perform/LivePerformer.h>
#include <plovex/perform/MidiFeed.h>
#include <plovex/perform/PreparedPatch.h>
#include <plovex/perform/ReportSources.h>
#include <plovex/perform/SpscRing.h>

#include <plovex/engine/Engine.h>
#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <thread>

namespace plovex::live {
namespace {

using render::kExitAborted;
using render::kExitErrors;
using render::kExitOk;
using render::kExitUsage;

std::atomic<bool> interrupted{false};

extern "C" void onSignal(int) { interrupted.store(true, std::memory_order_relaxed); }

// Ctrl-C and SIGTERM end the play for the life of the scope.
class SignalScope {
 public:
  SignalScope() {
    interrupted.store(false);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~SignalScope() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

void quietJack(const char*) {}

// What the process callback tells the main thread.
struct Shared {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};    // the MIDI file has been played and every note has ended
  std::atomic<bool> serverGone{false};
  std::atomic<bool> aborted{false};     // the run aborted, or a callback was longer than the buffer holds
  std::atomic<long> xruns{0};
  std::atomic<float> peak{0.0f};
  std::atomic<std::int64_t> frames{0};  // played since the start
};

// What the inputs brought, interleaved, from the audio thread to the main
// thread, which writes it to the --record-input file.
constexpr std::size_t kRecordingSamples = std::size_t{1} << 21;  // 43 s of one input at 48 kHz
using RecordingRing = render::SpscRing<float, kRecordingSamples>;
struct InputRecording {
  std::unique_ptr<RecordingRing> ring = std::make_unique<RecordingRing>();
  std::atomic<long> lost{0};
};

// The process callback and what it works on, all made before activation.
class Cycle {
 public:
  Cycle(render::LivePerformer& performer, render::RenderBus& bus, render::MidiFeed* feed, Shared& shared,
        CycleObserver* observer, int ksmps)
      : performer_(performer), bus_(bus), feed_(feed), shared_(shared), observer_(observer), ksmps_(ksmps) {}

  std::vector<jack_port_t*> outs;
  std::vector<jack_port_t*> ins;
  jack_port_t* midiIn = nullptr;
  // The live page's: its slider messages, and the networks it shows.
  render::PageMessages* pageMessages = nullptr;
  render::LiveNetworks* networks = nullptr;
  bool scoreOnly = false;  // no [midi] and no file: done when the list has played

  // Off the audio thread, before activation: the FIFO of each input holds a
  // period of silence first, so that every period finds its frames.
  void prepareInputs(std::size_t capacity, InputRecording* recording) {
    fifo_.assign(ins.size(), std::vector<float>(capacity, 0.0f));
    capacity_ = capacity;
    have_ = static_cast<std::size_t>(ksmps_);
    recording_ = recording;
  }

  static int process(jack_nframes_t n, void* self) {
    static_cast<Cycle*>(self)->run(n);
    return 0;
  }

 private:
  void run(jack_nframes_t n) {
    if (observer_ != nullptr) observer_->enter();
    std::array<float*, 2> out{};
    for (std::size_t c = 0; c < outs.size(); ++c) out[c] = static_cast<float*>(jack_port_get_buffer(outs[c], n));
    void* midi = jack_port_get_buffer(midiIn, n);
    const std::uint32_t count = jack_midi_get_event_count(midi);
    if (shared_.started.load(std::memory_order_acquire)) arrive(n);
    std::uint32_t next = 0;
    jack_nframes_t written = 0;
    if (shared_.started.load(std::memory_order_acquire) && !shared_.finished.load(std::memory_order_relaxed) &&
        !shared_.aborted.load(std::memory_order_relaxed)) {
      try {
        written = fill(out, n, midi, count, next);
      } catch (...) {
        shared_.aborted.store(true, std::memory_order_relaxed);  // the engine reported why
      }
      take(midi, count, next, n);  // the rest go to the period that runs next
      shared_.frames.fetch_add(written, std::memory_order_relaxed);
    }
    for (std::size_t c = 0; c < outs.size(); ++c) std::fill(out[c] + written, out[c] + n, 0.0f);
    if (observer_ != nullptr) observer_->leave();
  }

  // The frames written: n, or fewer when the file's last note ended.
  jack_nframes_t fill(std::array<float*, 2>& out, jack_nframes_t n, void* midi, std::uint32_t count, std::uint32_t& next) {
    jack_nframes_t written = 0;
    float peak = shared_.peak.load(std::memory_order_relaxed);
    while (written < n) {
      if (left_ == 0) {
        take(midi, count, next, written + static_cast<jack_nframes_t>(ksmps_));
        if (pageMessages != nullptr)
          for (render::PageMessage m; pageMessages->pop(m);) performer_.take(m.status, m.data1, m.data2);
        if (feed_ != nullptr) feed_->feed(performer_);
        performer_.settle();
        if ((feed_ != nullptr && feed_->done() && performer_.idle()) || (scoreOnly && performer_.idle())) {
          shared_.finished.store(true, std::memory_order_relaxed);
          break;
        }
        if (!ins.empty()) takeInputs();
        if (networks != nullptr) networks->atPeriod(performer_.period());
        performer_.runPeriod();
        left_ = ksmps_;
        at_ = 0;
      }
      const int k = std::min(left_, static_cast<int>(n - written));
      for (std::size_t c = 0; c < outs.size(); ++c) {
        const double* from = bus_.channel(static_cast<int>(c)) + at_;
        float* to = out[c] + written;
        for (int i = 0; i < k; ++i) {
          to[i] = static_cast<float>(from[i]);
          peak = std::max(peak, std::fabs(to[i]));
        }
      }
      at_ += k;
      left_ -= k;
      written += static_cast<jack_nframes_t>(k);
    }
    shared_.peak.store(peak, std::memory_order_relaxed);
    return written;
  }

  // This callback's input frames join the FIFOs (what does not fit is lost:
  // it cannot, as periods use frames as fast as they come).
  void arrive(jack_nframes_t n) {
    if (ins.empty()) return;
    const std::size_t room = capacity_ - have_;
    const std::size_t take = std::min<std::size_t>(n, room);
    for (std::size_t c = 0; c < ins.size(); ++c) {
      const auto* from = static_cast<const float*>(jack_port_get_buffer(ins[c], n));
      for (std::size_t i = 0; i < take; ++i) fifo_[c][(head_ + have_ + i) % capacity_] = from[i];
    }
    have_ += take;
  }

  // A period's frames from the FIFOs into the bus (silence if short), and
  // into the recording.
  void takeInputs() {
    const auto k = static_cast<std::size_t>(ksmps_);
    for (std::size_t c = 0; c < ins.size(); ++c) {
      double* to = bus_.input(static_cast<int>(c));
      for (std::size_t i = 0; i < k; ++i) to[i] = i < have_ ? fifo_[c][(head_ + i) % capacity_] : 0.0;
    }
    const std::size_t used = std::min(have_, k);
    head_ = (head_ + used) % capacity_;
    have_ -= used;
    if (recording_ != nullptr)
      for (std::size_t i = 0; i < k; ++i)
        for (std::size_t c = 0; c < ins.size(); ++c)
          if (!recording_->ring->push(static_cast<float>(bus_.input(static_cast<int>(c))[i]))) recording_->lost.fetch_add(1);
  }

  // Channel messages of this callback that arrived before frame `until`.
  void take(void* midi, std::uint32_t count, std::uint32_t& next, jack_nframes_t until) {
    for (; next < count; ++next) {
      jack_midi_event_t ev;
      if (jack_midi_event_get(&ev, midi, next) != 0) continue;
      if (ev.time >= until) return;
      if (ev.size < 2 || ev.buffer[0] < 0x80 || ev.buffer[0] >= 0xf0) continue;
      performer_.take(ev.buffer[0], ev.buffer[1] & 0x7f, ev.size >= 3 ? ev.buffer[2] & 0x7f : 0);
    }
  }

  render::LivePerformer& performer_;
  render::RenderBus& bus_;
  render::MidiFeed* feed_;
  Shared& shared_;
  CycleObserver* observer_;
  int ksmps_;
  int left_ = 0;  // frames of the bus not yet played
  int at_ = 0;    // the first of them
  std::vector<std::vector<float>> fifo_;  // per input, a ring of capacity_ frames
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // the oldest frame
  std::size_t have_ = 0;  // frames held
  InputRecording* recording_ = nullptr;
};

// Connects each named port: audio inputs get our outputs in turn, MIDI
// outputs feed our MIDI input.  The problems found, one a line.
std::vector<std::string> connectAll(const JackClient& client, const Cycle& cycle, const std::vector<std::string>& names) {
  std::vector<std::string> problems;
  std::size_t nextOut = 0, nextIn = 0;
  for (const auto& name : names) {
    jack_port_t* port = jack_port_by_name(client.get(), name.c_str());
    if (port == nullptr) {
      problems.push_back(fmt::format("no JACK port is named '{}' (jack_lsp lists them)", name));
      continue;
    }
    const std::string type = jack_port_type(port);
    const int flags = jack_port_flags(port);
    std::string problem;
    if (type == JACK_DEFAULT_AUDIO_TYPE && (flags & JackPortIsInput) != 0) {
      problem = client.connect(jack_port_name(cycle.outs[nextOut++ % cycle.outs.size()]), name);
    } else if (type == JACK_DEFAULT_AUDIO_TYPE && (flags & JackPortIsOutput) != 0 && !cycle.ins.empty()) {
      problem = client.connect(name, jack_port_name(cycle.ins[nextIn++ % cycle.ins.size()]));
    } else if (type == JACK_DEFAULT_MIDI_TYPE && (flags & JackPortIsOutput) != 0) {
      problem = client.connect(name, jack_port_name(cycle.midiIn));
    } else {
      problem = cycle.ins.empty() ? fmt::format("'{}' is neither an audio input nor a MIDI output", name)
                                  : fmt::format("'{}' is neither an audio port nor a MIDI output", name);
    }
    if (!problem.empty()) problems.push_back(problem);
  }
  return problems;
}

// The sliders of the live page: each midicc of the patch whose channel and
// controller are known at load.
std::vector<render::LiveControl> controlsOf(const render::PreparedPatch& prepared) {
  std::vector<render::LiveControl> out;
  for (const render::Program& prog : prepared.programs)
    for (const render::Operation& op : prog.ops) {
      if (op.opcode != "midicc" || op.args.size() < 3) continue;
      const auto& ch = op.args[1];
      const auto& cc = op.args[2];
      if (ch.kind != render::Operand::Kind::Constant || cc.kind != render::Operand::Kind::Constant) continue;
      render::LiveControl c{static_cast<int>(ch.constant), static_cast<int>(cc.constant),
                            fmt::format("channel {} controller {} (instr {}, line {})", ch.constant, cc.constant, prog.instrument, op.pos.line)};
      if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.channel == c.channel && o.controller == c.controller; }))
        out.push_back(std::move(c));
    }
  return out;
}

ViewContent viewContent(Engine& engine, const render::PreparedPatch& prepared) {
  ViewContent content;
  content.patchName = std::filesystem::path(prepared.patch.displayName).filename().string();
  const render::TableValues tables = render::tablesOf(engine);
  for (const render::Program& prog : prepared.programs)
    content.networks[prog.instrument] = render::networkDrawings(prepared.patch, prepared.programs, prog.instrument, nullptr, tables);
  content.controls = controlsOf(prepared);
  return content;
}

std::string peakText(float peak) {
  if (!(peak > 0)) return "peak 0 (silence)";
  return fmt::format("peak {:.3f} ({:.1f} dBFS)", peak, 20.0 * std::log10(peak));
}

}  // namespace

int play(const PlayRequest& req, std::FILE* err, const std::atomic<bool>* stop, CycleObserver* observer) {
  render::ReportPrinter printer(err, req.quiet);
  const auto say = [&](const std::string& text) { printer.line(fmt::format("plovex play: {}", text)); };
  render::PreparedPatch prepared;
  std::vector<render::TimedMidi> messages;
  try {
    prepared.patch = render::loadPatchFile(req.patch);
    if (prepared.patch.midi.empty() && req.midi) {
      printer.line(fmt::format("{}: the patch has no [midi] section, so no instrument would play the notes of {}: add one, "
                               "e.g. [midi] channel = 1, instr = \"NAME\"",
                               prepared.patch.displayName, req.midi->string()));
      return kExitUsage;
    }
    if (prepared.patch.options.inputs == 0 && req.recordInput) {
      printer.line(fmt::format("{}: the patch takes no input (inputs = 0 in [options]), so --record-input would keep nothing",
                               prepared.patch.displayName));
      return kExitUsage;
    }
    if (req.midi) messages = render::readMidiFile(*req.midi);
  } catch (const render::PatchError& e) {
    printer.line(e.what());
    return kExitUsage;
  } catch (const render::MidiFileError& e) {
    say(e.what());
    return kExitUsage;
  }

  // The recording's file is checked, and opened, before the server is asked.
  std::unique_ptr<render::AudioWriter> recorder;
  InputRecording recording;
  if (req.recordInput) {
    try {
      if (const auto problem = render::outputFileProblem(*req.recordInput)) {
        say(*problem);
        return kExitUsage;
      }
    } catch (const std::exception& e) {
      say(e.what());
      return kExitUsage;
    }
  }

  jack_set_error_function(quietJack);
  jack_set_info_function(quietJack);
  std::unique_ptr<JackClient> client;
  try {
    client = std::make_unique<JackClient>(req.clientName);
  } catch (const JackError& e) {
    say(e.what());
    return kExitAborted;
  }
  const double rate = jack_get_sample_rate(client->get());
  const jack_nframes_t period = jack_get_buffer_size(client->get());
  const render::PatchOptions& o = prepared.patch.options;

  std::optional<render::ReportSources> sources;  // outlives the engine, which reports to the printer
  Engine engine(EngineOptions{rate, o.ksmps, prepared.patch.baseDir(), req.flushDenormals, false});
  engine.setReportSink(&printer);
  try {
    render::setUpEngine(engine, prepared, req.module);
    if (req.viewPort) render::showEveryNetwork(prepared);
    printer.setSources(&sources.emplace(prepared.patch, prepared.programs, *prepared.literals));
  } catch (const render::PatchError& e) {
    printer.line(e.what());
    return kExitUsage;
  } catch (const EngineError& e) {
    say(e.what());
    return kExitUsage;
  }
  if (rate != o.sampleRate && !req.quiet)
    say(fmt::format("the server runs at {} Hz, so the patch's sr = {} gives way to it", rate, o.sampleRate));

  render::RenderBus bus(o.channels, o.ksmps, o.inputs);
  engine.setUserData(&bus);
  // The live page: served before the first period, or the play does not start.
  render::TouchInput touch;
  render::PageMessages pageMessages;
  std::optional<render::LiveNetworks> networks;
  std::unique_ptr<ViewServer> view;
  if (req.viewPort) {
    try {
      networks.emplace(o.ksmps / rate);
      view = std::make_unique<ViewServer>(*req.viewPort, viewContent(engine, prepared), *networks, pageMessages, touch);
    } catch (const std::exception& e) {
      say(e.what());
      return kExitUsage;
    }
    bus.touch = &touch;
    engine.setGraphObserver(&*networks);
  }
  struct Unwatch {
    Engine& e;
    ~Unwatch() { e.setGraphObserver(nullptr); }
  } unwatch{engine};
  struct Detach {
    Engine& e;
    ~Detach() { e.setUserData(nullptr); }
  } detach{engine};
  if (req.recordInput) {
    try {
      recorder = std::make_unique<render::AudioWriter>(render::chooseOutput(*req.recordInput, render::SampleFormat::Float),
                                                       static_cast<int>(rate), o.inputs);
    } catch (const std::exception& e) {
      say(e.what());
      return kExitUsage;
    }
  }
  render::LivePerformer performer(engine, prepared, bus, rate);
  std::optional<render::MidiFeed> feed;
  try {
    performer.prepare();
    if (req.midi) feed.emplace(std::move(messages), rate, o.ksmps);
  } catch (const std::exception& e) {
    say(fmt::format("could not prepare the notes: {}", e.what()));
    return kExitAborted;
  }
  engine.queueReports(true);  // from here on the audio thread reports

  Shared shared;
  Cycle cycle(performer, bus, feed ? &*feed : nullptr, shared, observer, o.ksmps);
  if (view) {
    cycle.pageMessages = &pageMessages;
    cycle.networks = &*networks;
  }
  try {
    for (int c = 0; c < o.channels; ++c)
      cycle.outs.push_back(client->addPort(fmt::format("out_{}", c + 1), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput));
    for (int c = 0; c < o.inputs; ++c)
      cycle.ins.push_back(client->addPort(fmt::format("in_{}", c + 1), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput));
    cycle.scoreOnly = prepared.patch.midi.empty() && !feed;
    cycle.prepareInputs(std::size_t{1} << 17, recorder ? &recording : nullptr);
    cycle.midiIn = client->addPort("midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    jack_set_process_callback(client->get(), Cycle::process, &cycle);
    jack_set_xrun_callback(
        client->get(), [](void* s) { static_cast<Shared*>(s)->xruns.fetch_add(1, std::memory_order_relaxed); return 0; }, &shared);
    jack_on_shutdown(client->get(), [](void* s) { static_cast<Shared*>(s)->serverGone.store(true); }, &shared);
    client->activate();
  } catch (const JackError& e) {
    say(e.what());
    return kExitAborted;
  }
  for (const auto& problem : connectAll(*client, cycle, req.connect)) say(problem);
  if (!req.quiet)
    say(fmt::format("playing {} on {} at {} Hz, {} frames a period, ksmps {}: MIDI in {}; Ctrl-C ends", prepared.patch.displayName,
                    client->name(), rate, period, o.ksmps, jack_port_name(cycle.midiIn)));

  if (view) {
    view->start();
    printer.line(fmt::format("plovex play: view {}", view->url()));
    if (req.viewReady) req.viewReady(view->url());
  }
  SignalScope signals;
  shared.started.store(true, std::memory_order_release);
  long xrunsSaid = 0;
  const auto ended = [&] {
    return interrupted.load() || (stop != nullptr && stop->load()) || shared.serverGone.load() || shared.finished.load() ||
           shared.aborted.load();
  };
  std::vector<double> planar;
  const auto keepRecording = [&] {
    if (!recorder) return;
    const auto ch = static_cast<std::size_t>(o.inputs);
    std::vector<float> got;
    float v = 0;
    while (recording.ring->pop(v)) got.push_back(v);
    const std::size_t frames = got.size() / ch;
    planar.assign(frames * ch, 0.0);
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t c = 0; c < ch; ++c) planar[c * frames + f] = got[f * ch + c];
    if (frames > 0) recorder->write(planar, frames);
  };
  while (!ended()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    keepRecording();
    engine.drainReports();
    performer.housekeep();
    if (const long x = shared.xruns.load(); x > xrunsSaid && !req.quiet) {
      say(fmt::format("xrun at {:.3f} s ({} so far)", static_cast<double>(shared.frames.load()) / rate, x));
      xrunsSaid = x;
    }
  }
  const bool gone = shared.serverGone.load();
  client.reset();  // deactivated and closed: the audio thread has stopped
  const long refused = view ? view->refused() : 0, droppedMessages = view ? view->dropped() : 0;
  view.reset();
  bool recordFailed = false;
  try {
    keepRecording();
    if (recorder) recorder->close();
  } catch (const std::exception& e) {
    say(e.what());
    recordFailed = true;
  }
  engine.queueReports(false);
  const double seconds = static_cast<double>(shared.frames.load()) / rate;
  const char* why = gone                      ? "the JACK server went away"
                    : shared.aborted.load()   ? "the run was aborted"
                    : shared.finished.load()  ? (feed ? "the MIDI file has been played" : "the score has been played")
                                              : "stopped";
  const int errors = engine.errorCount();
  const long overflows = engine.reserveOverflows();
  std::string summary = fmt::format("played {:.3f} s at {} Hz ({} frames a period, ksmps {}), {}: {} xrun{}, {}, {} error{}",
                                    seconds, rate, period, o.ksmps, why, shared.xruns.load(), shared.xruns.load() == 1 ? "" : "s",
                                    peakText(shared.peak.load()), errors, errors == 1 ? "" : "s");
  if (performer.droppedNotes() > 0) summary += fmt::format(", {} notes dropped (no voice free)", performer.droppedNotes());
  if (overflows > 0) summary += fmt::format(", {} allocations on the audio thread (reserve too small)", overflows);
  if (req.viewPort)
    summary += fmt::format(", view: {} frames published, {} requests refused, {} slider messages dropped", networks->published(),
                           refused, droppedMessages);
  if (recorder) summary += fmt::format(", input recorded to {}", req.recordInput->string());
  if (recording.lost.load() > 0) summary += fmt::format(" ({} input samples lost)", recording.lost.load());
  printer.line(summary);
  if (gone || shared.aborted.load() || recordFailed) return kExitAborted;
  return errors > 0 ? kExitErrors : kExitOk;
}

}  // namespace plovex::live
