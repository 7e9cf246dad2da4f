/*
 * Carries one offline render from the request to its exit status. render() loads the patch,
 * applies the overrides, sets up the engine and checks the MIDI file, the input and the output
 * paths, and only then opens the audio file. The periods are run by RunLoop for the patch's own
 * notes or by renderMidi for a MIDI file. After that the audio file is closed, the pictures and
 * the view page are made and the summary is printed, also when the run stopped early. Most helpers
 * return a message, or nothing when all is well, and leave the printing and the status to
 * render().
 */
#include <plovex/render/Renderer.h>

#include <plovex/engine/NoteInstance.h>
#include <plovex/output/Progress.h>
#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/Scheduler.h>
#include <plovex/perform/SoundFile.h>

#include <plovex/output/LevelReport.h>
#include <plovex/output/Loudness.h>
#include <plovex/output/OutputChecks.h>
#include <plovex/output/Pictures.h>
#include <plovex/patch/LiteralChecks.h>
#include <plovex/perform/NoteBuilder.h>
#include <plovex/perform/PatchInputs.h>
#include <plovex/perform/PreparedPatch.h>
#include "MidiRender.h"
#include <plovex/platform/ShownText.h>
#include "ViewCapture.h"
#include "Overrides.h"
#include <plovex/output/ReportPrinter.h>
#include <plovex/perform/ReportSources.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <unistd.h>

namespace plovex::render {
namespace {

// A note that has started and not yet ended. The release is held by pointer because active_ moves
// its elements on insert and erase, while the bus and the envelopes need an address that stays the
// same.
struct ActiveNote {
  ScheduledNote when;
  std::unique_ptr<NoteInstance> instance;
  std::unique_ptr<NoteRelease> release;  // at a fixed place: its envelopes keep it
  std::int64_t end = 0;                  // the period after its last
};

// The periods of one render: notes start, run in order and end.
class RunLoop {
 public:
  // settingUp holds the note being built or set up while that runs, so a
  // failure to find memory can say which.
  RunLoop(Engine& engine, const PreparedPatch& prepared, const Schedule& schedule, AudioWriter& writer, Progress& progress,
          std::optional<ScheduledNote>& settingUp, const SoundData* input, NetworkCapture* capture)
      : input_(input),
        engine_(engine),
        prepared_(prepared),
        schedule_(schedule),
        writer_(writer),
        progress_(progress),
        settingUp_(settingUp),
        capture_(capture),
        bus_(prepared.patch.options.channels, prepared.patch.options.ksmps, prepared.patch.options.inputs) {
    bus_.sounds = &sounds_;  // each sound file read once
    bus_.params = paramBankOf(prepared.patch);
    engine_.setUserData(&bus_);
  }
  ~RunLoop() {
    // After an exception notes may still be active; they are destroyed while the engine still
    // points to the bus. The bus itself goes after this body, when the engine no longer refers to
    // it.
    active_.clear();
    engine_.setUserData(nullptr);
  }
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs every period; RunAborted and OutputWriteError pass through.
  // Without a stated duration the render goes on while releases sound.
  void run() {
    const bool open = !prepared_.patch.options.duration;
    // With a stated duration the loop stops at the last scheduled period, whatever still sounds.
    // Without one it also runs on past the schedule until active_ is empty.
    for (std::int64_t p = 0; p < schedule_.periods || (open && !active_.empty()); ++p) {
      if (capture_ != nullptr) capture_->atPeriod(p);
      startNotes(p);
      bus_.clear();
      // The inputs go in after the clear and before any note performs, so the notes of period p
      // read the input's frames for p.
      if (input_ != nullptr) fillInputs(bus_, *input_, p);
      for (auto& a : active_)
        if (p < a.end) {
          bus_.note = a.release.get();
          a.instance->perform();
        }
      bus_.note = nullptr;
      write(p);
      endNotes(p);
      // Release tails can run past the schedule; the bar then stays at its full length.
      progress_.update(std::min(p + 1, schedule_.periods));
    }
  }

 private:
  // Builds the notes that begin at period p, then sets them up. next_ only moves forward and stops
  // at the first note of another period, so the schedule must be sorted by firstPeriod and this
  // must be called for each period in turn: a note passed over would hold back all that follow it.
  void startNotes(std::int64_t p) {
    const std::size_t first = next_;
    for (; next_ < schedule_.notes.size() && schedule_.notes[next_].firstPeriod == p; ++next_) {
      const ScheduledNote& s = schedule_.notes[next_];
      const Note& note = prepared_.patch.notes[static_cast<std::size_t>(s.note)];
      const Program& prog = prepared_.programs[static_cast<std::size_t>(s.instrument)];
      settingUp_ = s;
      ActiveNote a{s, buildNote(engine_, prog, note), std::make_unique<NoteRelease>(), s.firstPeriod + s.periods};
      // Keeps active_ in run order, which is the order of set-up and of performance. upper_bound
      // places a note behind those that rank equal, so ties keep the order of the schedule.
      auto at = std::upper_bound(active_.begin(), active_.end(), s,
                                 [](const ScheduledNote& x, const ActiveNote& y) { return runsBefore(x, y.when); });
      active_.insert(at, std::move(a));
    }
    if (next_ == first) return;
    // Set-up in run order, once every note of the period is in place.
    for (auto& a : active_) {
      // Notes from earlier periods share the list and have had their set-up already.
      if (a.when.firstPeriod != p) continue;
      settingUp_ = a.when;
      bus_.note = a.release.get();
      a.instance->init();
    }
    bus_.note = nullptr;
    // Reached only when nothing threw. After a failure the value stays, and render() reads from it
    // which note was being made.
    settingUp_.reset();
  }

  void write(std::int64_t p) {
    const int ksmps = prepared_.patch.options.ksmps;
    // The last scheduled period may be partial: 1000 frames at ksmps 64 make 16 periods, and
    // period 15 writes 1000 - 960 = 40 frames. Periods beyond the schedule, which only releases
    // reach, are written whole.
    const std::int64_t left = p < schedule_.periods ? schedule_.frames - p * ksmps : ksmps;
    writer_.write(bus_.samples, static_cast<std::size_t>(std::min<std::int64_t>(ksmps, left)));
  }

  // A note whose time is up ends, unless its envelopes release: its note-off
  // then starts their release, and it ends when the longest has finished.
  void endNotes(std::int64_t p) {
    const PatchOptions& o = prepared_.patch.options;
    for (auto it = active_.begin(); it != active_.end();) {
      NoteRelease& r = *it->release;
      // Period p has just run, so an end of p + 1 or less means that no period is left. The
      // released flag lets the end be moved only once: a note with end 10 and a tail of 5 periods
      // gets end 15 after period 9, and is removed after period 14.
      if (it->end <= p + 1 && !r.released && r.tail > 0) {
        r.released = true;
        it->end += releaseTailPeriods(r.tail, o.sampleRate, o.ksmps);
      }
      if (it->end <= p + 1) {
        it->instance->end();
        // erase returns the element that follows, so the iterator is advanced only in the other
        // branch.
        it = active_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const SoundData* input_;
  // Declared before bus_, which holds a pointer to it, so that it is destroyed later.
  SoundCache sounds_;
  Engine& engine_;
  const PreparedPatch& prepared_;
  const Schedule& schedule_;
  AudioWriter& writer_;
  Progress& progress_;
  // Belongs to the caller, because this object has already been unwound when the handler for lost
  // memory asks for the note.
  std::optional<ScheduledNote>& settingUp_;
  NetworkCapture* capture_;
  RenderBus bus_;
  std::vector<ActiveNote> active_;
  std::size_t next_ = 0;
};

std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The length comes from the frames counted in the statistics, not from the schedule, so a render
// that stopped early states what it wrote. PCM formats report clipped samples and the others
// samples over full scale, matching which of the two counters measuring fills.
std::string summary(const RenderRequest& req, const OutputTarget& target, const PatchOptions& o, const LevelStats& s,
                    int errors, bool aborted) {
  const double seconds = static_cast<double>(s.frames) / o.sampleRate;
  const std::string level = peakText(s);
  std::string text = fmt::format("{} {:.3f} s to {} ({} Hz, {}, {}): {}, ", aborted ? "stopped early, wrote" : "rendered", seconds,
                                 req.output.string(), o.sampleRate, plural(o.channels, "channel", "channels"),
                                 sampleFormatName(target.format), level);
  if (isPcm(target.format))
    text += fmt::format("{} clipped, ", s.clipped);
  else
    text += fmt::format("{} over full scale, ", s.over);
  if (s.nonFinite > 0) text += fmt::format("{} not finite, ", plural(s.nonFinite, "sample", "samples"));
  text += plural(errors, "error", "errors");
  return text;
}

// What was being built when memory ran out during the render.
std::string outOfMemoryInRender(const Patch& patch, const std::optional<ScheduledNote>& settingUp) {
  // No note is known when memory ran out while performing, or in a MIDI render, which is never
  // given settingUp.
  if (!settingUp) return "plovex render: out of memory while rendering";
  return fmt::format("plovex render: out of memory while setting up note {} (instrument '{}' at {} s)", settingUp->number,
                     patch.instruments[static_cast<std::size_t>(settingUp->instrument)].name, settingUp->start);
}

// Prints the warnings found at load (unless quiet).  False when --strict
// makes them end the render; they are then printed even when quiet.
bool printLoadWarnings(const Patch& patch, const RenderRequest& req, ReportPrinter& printer) {
  if (patch.warnings.empty()) return true;
  if (!req.quiet || req.strict)
    for (const PatchWarning& w : patch.warnings) printer.line(formatWarning(w));
  if (!req.strict) return true;
  printer.line(fmt::format("plovex render: --strict: {} at load; nothing rendered",
                           plural(static_cast<std::int64_t>(patch.warnings.size()), "warning", "warnings")));
  return false;
}

// A mistake in the MIDI side of the request (exit 2), or running out of
// memory reading it (exit 1), or none; reads the MIDI file.
struct MidiProblem {
  std::string text;
  int status = kExitUsage;
};
// Fills feed only when the request names a MIDI file and it could be read; render() later takes a
// filled feed as the sign to run renderMidi. The overrides must be in the patch by now, since the
// feed is built for its sample rate and period size.
std::optional<MidiProblem> midiProblem(const RenderRequest& req, const Patch& patch, std::optional<MidiFeed>& feed,
                                       PedalsAtEnd& pedals, ReportPrinter& printer) {
  if (!req.midi) {
    if (patch.notes.empty() && !patch.options.duration)
      return MidiProblem{fmt::format("{}: the patch has no [[note]] and no duration: nothing to render without --midi FILE",
                                     patch.displayName)};
    return std::nullopt;
  }
  if (patch.midi.empty())
    return MidiProblem{fmt::format("{}: the patch has no [midi] section, so no instrument would play the notes of {}",
                                   patch.displayName, shownPath(*req.midi))};
  try {
    MidiFileContents file = loadMidiFile(*req.midi);
    if (req.verbose && !req.quiet)
      for (const std::string& note : file.notes) printer.line(fmt::format("plovex render: {}", note));
    // The pedals are looked up before the messages are moved into the feed on the next line.
    pedals = pedalsDownAtEnd(file.messages);
    feed.emplace(std::move(file.messages), patch.options.sampleRate, patch.options.ksmps);
  } catch (const MidiOutOfMemory& e) {
    return MidiProblem{fmt::format("plovex render: {}", e.what()), kExitAborted};
  } catch (const MidiFileError& e) {
    return MidiProblem{fmt::format("plovex render: {}", e.what())};
  }
  return std::nullopt;
}

// The output file when it is also a file the render reads (it would be
// replaced by what is made from it), or nothing.
std::optional<std::string> outputIsInput(const PreparedPatch& prepared, const RenderRequest& req, const std::filesystem::path& output) {
  std::vector<PatchInput> inputs = patchInputs(prepared);
  if (req.midi) inputs.push_back({*req.midi, fmt::format("the MIDI file '{}'", shownPath(*req.midi))});
  if (req.input) inputs.push_back({*req.input, fmt::format("the --input file '{}'", shownPath(*req.input))});
  // The result points into the local list, so its text is put into the message before this
  // function returns.
  const PatchInput* in = inputAt(inputs, output);
  if (in == nullptr) return std::nullopt;
  return fmt::format("the output '{}' is also read by this render, as {}: choose another output file", shownPath(output), in->what);
}

// Reads and checks the --input file against the patch; a mistake, or none.
std::optional<std::string> inputProblem(const RenderRequest& req, const PreparedPatch& prepared, std::optional<SoundData>& input,
                                        double& rate) {
  if (!req.input) return std::nullopt;
  const Patch& patch = prepared.patch;
  const bool reads = std::any_of(prepared.programs.begin(), prepared.programs.end(), [](const Program& prog) {
    return std::any_of(prog.ops.begin(), prog.ops.end(), [](const Operation& op) { return op.opcode == "in"; });
  });
  if (!reads)
    return fmt::format("{}: no instrument reads an input (in(1), ...), so --input {} would not be heard", patch.displayName,
                       req.input->string());
  if (patch.options.inputs == 0)
    return fmt::format("{}: the patch takes no input: set inputs = N in [options] for the N channels of --input {}",
                       patch.displayName, req.input->string());
  try {
    SoundData sound = readSoundFile(*req.input);
    if (sound.frames() == 0) return fmt::format("plovex render: --input {}: the file holds no frames", req.input->string());
    if (sound.channels != patch.options.inputs)
      return fmt::format("{}: --input {} has {} channel{}, but the patch takes inputs = {}", patch.displayName, req.input->string(),
                         sound.channels, sound.channels == 1 ? "" : "s", patch.options.inputs);
    // Noted before the conversion, which takes the sound over; render() compares it with the
    // patch's rate to say that the input was converted.
    rate = sound.sampleRate;
    input = atRate(std::move(sound), patch.options.sampleRate);
  } catch (const SoundFileError& e) {
    return fmt::format("plovex render: cannot read the input file '{}': {}", req.input->string(), e.what());
  }
  return std::nullopt;
}

// Without a stated duration a render lasts at least as long as its input.
void coverInput(Schedule& s, const PatchOptions& o, const SoundData& input) {
  if (o.duration || input.frames() <= s.frames) return;
  // Rounds up to whole periods: an input of 1000 frames at ksmps 64 gives 16 periods and 1024
  // frames.
  s.periods = (input.frames() + o.ksmps - 1) / o.ksmps;
  s.frames = s.periods * o.ksmps;
}

// The periods of a MIDI render, for the progress bar: those of the list or
// of the stated duration, or an estimate from the file.
Schedule midiSchedule(const Patch& patch, const MidiFeed& feed) {
  Schedule s = makeSchedule(patch);
  if (patch.options.duration) return s;
  double release = 0;
  for (const auto& m : patch.midi) release = std::max(release, m.release);
  // The longest release of any MIDI instrument is added after the feed's last period. Only periods
  // is raised here and frames keeps its old value, which is why render() works out the frames of
  // such a render from the periods.
  s.periods = std::max(s.periods, feed.lastPeriod() + periodsOf(release, patch.options.sampleRate, patch.options.ksmps));
  return s;
}

// Runs one of the writings that follow the render: false when it failed,
// which it has said.
template <typename Write>
bool finishing(ReportPrinter& printer, std::string_view making, Write&& write) {
  try {
    write();
    return true;
  } catch (const std::bad_alloc&) {
    printer.line(fmt::format("plovex render: out of memory while {}", making));
  } catch (const std::exception& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
  }
  return false;
}

}  // namespace

int render(const RenderRequest& req, std::FILE* err) {
  ReportPrinter printer(err, req.quiet, req.verbose);
  OutputTarget target;
  PreparedPatch prepared;
  try {
    target = chooseOutput(req.output, req.format);
    prepared.patch = loadPatchFile(req.patch);
  } catch (const OutputChoiceError& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
    return kExitUsage;
  } catch (const PatchError& e) {
    printer.line(e.what());
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    printer.line(fmt::format("plovex render: out of memory while reading the patch {}", req.patch.string()));
    return kExitAborted;
  }
  // Must come before the MIDI feed, the engine and the schedule are made, as all three take the
  // rate, the period size or the duration from these options.
  const PatchOptions asWritten = applyOverrides(req, prepared.patch);
  std::optional<MidiFeed> feed;
  PedalsAtEnd pedals;
  if (auto problem = midiProblem(req, prepared.patch, feed, pedals, printer)) {
    printer.line(problem->text);
    return problem->status;
  }
  const PatchOptions& o = prepared.patch.options;
  std::optional<ReportSources> sources;  // outlives the engine, which reports to the printer
  Engine engine(EngineOptions{o.sampleRate, o.ksmps, prepared.patch.baseDir(), req.flushDenormals, req.displayDir.has_value()});
  engine.setReportSink(&printer);
  try {
    setUpEngine(engine, prepared, req.module);
    if (req.viewPage) showEveryNetwork(prepared);
    printer.setSources(&sources.emplace(prepared.patch, prepared.programs, *prepared.literals));
  } catch (const PatchError& e) {
    printer.line(e.what());
    return kExitUsage;
  } catch (const EngineError& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    printer.line("plovex render: out of memory while checking the patch and building its tables");
    return kExitAborted;
  }

  std::optional<SoundData> input;
  double inputRate = 0;
  if (auto problem = inputProblem(req, prepared, input, inputRate)) {
    printer.line(*problem);
    return kExitUsage;
  }
  if (input && inputRate != o.sampleRate && !req.quiet)
    printer.line(fmt::format("plovex render: the input {} has {} frames a second and is converted to {}", req.input->string(),
                             inputRate, o.sampleRate));
  if (!printLoadWarnings(prepared.patch, req, printer)) return kExitUsage;
  const std::vector<std::string> overridden = overrideLines(req, asWritten, prepared);
  // The pedals are filled only from a MIDI file, so req.midi is set whenever this list is not
  // empty. This warning is not among the patch's own, so printLoadWarnings has not counted it and
  // --strict is applied to it separately.
  if (!pedals.channels.empty()) {
    std::string list;
    for (int c : pedals.channels) list += (list.empty() ? "" : ", ") + std::to_string(c);
    if (!req.quiet || req.strict)
      printer.line(fmt::format("plovex render: warning: {}: the sustain pedal of channel{} {} is still down at the end of the "
                               "file ({:.3f} s): the notes it holds are released there",
                               req.midi->string(), pedals.channels.size() == 1 ? "" : "s", list, pedals.seconds));
    if (req.strict) {
      printer.line("plovex render: --strict: a warning at load; nothing rendered");
      return kExitUsage;
    }
  }
  // The audio file first: its check makes nothing, the picture folder's may.
  if (const auto problem = outputFileProblem(target.path)) {
    printer.line(fmt::format("plovex render: {}", *problem));
    return kExitUsage;
  }
  if (const auto problem = outputIsInput(prepared, req, target.path)) {
    printer.line(fmt::format("plovex render: {}", *problem));
    return kExitUsage;
  }
  if (const auto problem = req.displayDir ? pictureFolderProblem(*req.displayDir) : std::nullopt) {
    printer.line(fmt::format("plovex render: {}", *problem));
    return kExitUsage;
  }
  if (const auto problem = req.viewPage ? viewPageProblem(*req.viewPage, target.path) : std::nullopt) {
    printer.line(fmt::format("plovex render: {}", *problem));
    return kExitUsage;
  }

  // The patch's own notes and a MIDI file exclude each other as the source of notes only in the
  // run below; midiSchedule starts from the patch's schedule and lengthens it to cover the file.
  Schedule schedule = feed ? midiSchedule(prepared.patch, *feed) : makeSchedule(prepared.patch);
  if (input) coverInput(schedule, o, *input);
  // A MIDI render without a duration runs as long as its file: the estimate.
  const std::int64_t frames = feed && !o.duration ? schedule.periods * o.ksmps : schedule.frames;
  try {
    fitOutputSize(target, frames, o.channels);
  } catch (const OutputChoiceError& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
    return kExitUsage;
  }
  // The last step that can end with exit 2 for a wrong request. From here on the status depends on
  // how the render went.
  std::unique_ptr<AudioWriter> writer;
  try {
    writer = std::make_unique<AudioWriter>(target, static_cast<int>(o.sampleRate), o.channels, frames);
  } catch (const OutputWriteError& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
    return kExitUsage;  // nothing was rendered
  } catch (const std::bad_alloc&) {
    printer.line("plovex render: out of memory while opening the output file");
    return kExitAborted;
  }

  Progress progress(err, isatty(fileno(err)) != 0, schedule.periods, o.ksmps / o.sampleRate);
  printer.setProgress(&progress);
  bool aborted = false;
  std::optional<ScheduledNote> settingUp;
  std::optional<NetworkCapture> capture;
  // The pictures take the time of each row from the capture too.
  if (req.viewPage || req.displayDir) engine.setGraphObserver(&capture.emplace(o.ksmps / o.sampleRate));
  try {
    if (feed) {
      // Only a stated duration is passed on as a limit. Passing the estimate would cut off notes
      // that sound longer than it.
      renderMidi(engine, prepared, *feed, *writer, progress, o.duration ? std::optional(schedule.frames) : std::nullopt,
                 input ? &*input : nullptr, capture ? &*capture : nullptr);
    } else {
      RunLoop loop(engine, prepared, schedule, *writer, progress, settingUp, input ? &*input : nullptr, capture ? &*capture : nullptr);
      loop.run();
    }
  } catch (const std::bad_alloc&) {
    printer.line(outOfMemoryInRender(prepared.patch, settingUp));
    aborted = true;
  } catch (const RunAborted&) {
    aborted = true;  // the engine has reported the reason
  } catch (const OutputWriteError& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
    aborted = true;
  } catch (const EngineError& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
    aborted = true;
  }
  progress.finish();
  printer.setProgress(nullptr);  // the bar goes before the engine, which may still report
  engine.flushReports();
  printer.endFold();
  try {
    writer->close();  // the frames still gathered go to the file, also after an early stop
  } catch (const OutputWriteError& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
    aborted = true;
  }

  // What went wrong in the render without being an error: --strict fails it.
  std::int64_t runWarnings = writer->stats().over + writer->stats().clipped;
  if (req.displayDir) {
    // The right side of |= is evaluated even when aborted is already true, so the pictures are
    // also drawn after an early stop. capture is filled here, as displayDir is one of the two
    // requests that create it.
    aborted |= !finishing(printer, "drawing the pictures", [&] {
      const auto pics =
          writeGraphPictures(engine.graphs(), *req.displayDir, graphReadings(engine, prepared, *capture, feed.has_value()));
      runWarnings += static_cast<std::int64_t>(pics.skipped.size());
      // Under --strict a skipped picture changes the exit status, so the reason is shown even when
      // quiet.
      if (!req.quiet || req.strict) {
        for (const auto& s : pics.skipped) printer.line(fmt::format("plovex render: {}", s));
      }
      if (!req.quiet) {
        for (const auto& p : pics.written) printer.line(fmt::format("picture {}", p.string()));
      }
    });
  }
  // capture was declared after the engine and is destroyed before it, so the engine has to let go
  // of it. The view page below still reads the capture itself.
  engine.setGraphObserver(nullptr);
  if (req.viewPage) {
    aborted |= !finishing(printer, "making the view page", [&] {
      writeView(engine, prepared, *capture, feed.has_value(), *req.viewPage, target.path);
      if (!req.quiet) printer.line(fmt::format("view {}", req.viewPage->string()));
    });
  }
  // Read only now, so that errors counted during the flush of the reports and the drawing are
  // included.
  const int errors = engine.errorCount();
  // A render that blew up or went beyond full scale says so even when quiet.
  if (const auto warning = levelWarning(writer->stats(), target.format, o.sampleRate)) printer.line(*warning);
  if (!req.quiet) {
    for (const auto& line : overridden) printer.line(line);
    std::string text = summary(req, target, o, writer->stats(), errors, aborted);
    if (req.loudness) {
      std::string why;
      // Works from the path of the finished file, so it has to follow close(). When it fails, the
      // reason goes into the summary and the exit status stays as it is.
      const auto l = integratedLoudness(target.path, &why);
      text += l ? ", " + loudnessText(*l) : fmt::format(", no loudness ({})", why);
    }
    printer.line(text);
  }
  // The gravest outcome wins: an early stop gives 1 even if errors were reported too. A render
  // whose only blemish is a clipped sample or a skipped picture gives 3 under --strict and 0
  // without it.
  if (aborted) return kExitAborted;
  if (errors > 0 || writer->stats().nonFinite > 0) return kExitErrors;
  return req.strict && runWarnings > 0 ? kExitErrors : kExitOk;
}

}  // namespace plovex::render
