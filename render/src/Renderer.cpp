#include <plovex/render/Renderer.h>

#include <plovex/engine/NoteInstance.h>
#include <plovex/output/Progress.h>
#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/Scheduler.h>

#include <plovex/output/LevelReport.h>
#include <plovex/output/OutputChecks.h>
#include <plovex/output/Pictures.h>
#include <plovex/patch/LiteralChecks.h>
#include <plovex/perform/NoteBuilder.h>
#include <plovex/perform/PreparedPatch.h>
#include "MidiRender.h"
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

struct ActiveNote {
  ScheduledNote when;
  std::unique_ptr<NoteInstance> instance;
};

// The periods of one render: notes start, run in order and end.
class RunLoop {
 public:
  // settingUp holds the note being built or set up while that runs, so a
  // failure to find memory can say which.
  RunLoop(Engine& engine, const PreparedPatch& prepared, const Schedule& schedule, AudioWriter& writer, Progress& progress,
          std::optional<ScheduledNote>& settingUp)
      : engine_(engine),
        prepared_(prepared),
        schedule_(schedule),
        writer_(writer),
        progress_(progress),
        settingUp_(settingUp),
        bus_(prepared.patch.options.channels, prepared.patch.options.ksmps) {
    bus_.params = paramBankOf(prepared.patch);
    engine_.setUserData(&bus_);
  }
  ~RunLoop() {
    active_.clear();
    engine_.setUserData(nullptr);
  }
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs every period; RunAborted and OutputWriteError pass through.
  void run() {
    for (std::int64_t p = 0; p < schedule_.periods; ++p) {
      startNotes(p);
      bus_.clear();
      for (auto& a : active_)
        if (p < a.when.firstPeriod + a.when.periods) a.instance->perform();
      write(p);
      endNotes(p);
      progress_.update(p + 1);
    }
  }

 private:
  void startNotes(std::int64_t p) {
    const std::size_t first = next_;
    for (; next_ < schedule_.notes.size() && schedule_.notes[next_].firstPeriod == p; ++next_) {
      const ScheduledNote& s = schedule_.notes[next_];
      const Note& note = prepared_.patch.notes[static_cast<std::size_t>(s.note)];
      const Program& prog = prepared_.programs[static_cast<std::size_t>(s.instrument)];
      settingUp_ = s;
      ActiveNote a{s, buildNote(engine_, prog, note)};
      auto at = std::upper_bound(active_.begin(), active_.end(), s,
                                 [](const ScheduledNote& x, const ActiveNote& y) { return runsBefore(x, y.when); });
      active_.insert(at, std::move(a));
    }
    if (next_ == first) return;
    // Set-up in run order, once every note of the period is in place.
    for (auto& a : active_) {
      if (a.when.firstPeriod != p) continue;
      settingUp_ = a.when;
      a.instance->init();
    }
    settingUp_.reset();
  }

  void write(std::int64_t p) {
    const int ksmps = prepared_.patch.options.ksmps;
    const std::int64_t left = schedule_.frames - p * ksmps;
    writer_.write(bus_.samples, static_cast<std::size_t>(std::min<std::int64_t>(ksmps, left)));
  }

  void endNotes(std::int64_t p) {
    for (auto it = active_.begin(); it != active_.end();) {
      if (it->when.firstPeriod + it->when.periods <= p + 1) {
        it->instance->end();
        it = active_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Engine& engine_;
  const PreparedPatch& prepared_;
  const Schedule& schedule_;
  AudioWriter& writer_;
  Progress& progress_;
  std::optional<ScheduledNote>& settingUp_;
  RenderBus bus_;
  std::vector<ActiveNote> active_;
  std::size_t next_ = 0;
};

std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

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

// A mistake in the MIDI side of the request, or none; reads the MIDI file.
std::optional<std::string> midiProblem(const RenderRequest& req, const Patch& patch, std::optional<MidiFeed>& feed) {
  if (!req.midi) {
    if (patch.notes.empty() && !patch.options.duration)
      return fmt::format("{}: the patch has no [[note]] and no duration: nothing to render without --midi FILE",
                         patch.displayName);
    return std::nullopt;
  }
  if (patch.midi.empty())
    return fmt::format("{}: the patch has no [midi] section, so no instrument would play the notes of {}",
                       patch.displayName, req.midi->string());
  try {
    feed.emplace(readMidiFile(*req.midi), patch.options.sampleRate, patch.options.ksmps);
  } catch (const MidiFileError& e) {
    return fmt::format("plovex render: {}", e.what());
  }
  return std::nullopt;
}

// The periods of a MIDI render, for the progress bar: those of the list or
// of the stated duration, or an estimate from the file.
Schedule midiSchedule(const Patch& patch, const MidiFeed& feed) {
  Schedule s = makeSchedule(patch);
  if (patch.options.duration) return s;
  double release = 0;
  for (const auto& m : patch.midi) release = std::max(release, m.release);
  s.periods = std::max(s.periods, feed.lastPeriod() + periodsOf(release, patch.options.sampleRate, patch.options.ksmps));
  return s;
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
  std::optional<MidiFeed> feed;
  if (auto problem = midiProblem(req, prepared.patch, feed)) {
    printer.line(*problem);
    return kExitUsage;
  }
  const PatchOptions& o = prepared.patch.options;
  std::optional<ReportSources> sources;  // outlives the engine, which reports to the printer
  Engine engine(EngineOptions{o.sampleRate, o.ksmps, prepared.patch.baseDir(), req.flushDenormals, req.displayDir.has_value()});
  engine.setReportSink(&printer);
  try {
    setUpEngine(engine, prepared, req.module);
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

  if (!printLoadWarnings(prepared.patch, req, printer)) return kExitUsage;
  // The audio file first: its check makes nothing, the picture folder's may.
  if (const auto problem = outputFileProblem(target.path)) {
    printer.line(fmt::format("plovex render: {}", *problem));
    return kExitUsage;
  }
  if (const auto problem = req.displayDir ? pictureFolderProblem(*req.displayDir) : std::nullopt) {
    printer.line(fmt::format("plovex render: {}", *problem));
    return kExitUsage;
  }

  const Schedule schedule = feed ? midiSchedule(prepared.patch, *feed) : makeSchedule(prepared.patch);
  try {
    // A MIDI render without a duration runs as long as its file: the estimate.
    fitOutputSize(target, feed && !o.duration ? schedule.periods * o.ksmps : schedule.frames, o.channels);
  } catch (const OutputChoiceError& e) {
    printer.line(fmt::format("plovex render: {}", e.what()));
    return kExitUsage;
  }
  std::unique_ptr<AudioWriter> writer;
  try {
    writer = std::make_unique<AudioWriter>(target, static_cast<int>(o.sampleRate), o.channels);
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
  try {
    if (feed) {
      renderMidi(engine, prepared, *feed, *writer, progress, o.duration ? std::optional(schedule.frames) : std::nullopt);
    } else {
      RunLoop loop(engine, prepared, schedule, *writer, progress, settingUp);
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
    try {
      const auto pics = writeGraphPictures(engine.graphs(), *req.displayDir);
      runWarnings += static_cast<std::int64_t>(pics.skipped.size());
      if (!req.quiet || req.strict) {
        for (const auto& s : pics.skipped) printer.line(fmt::format("plovex render: {}", s));
      }
      if (!req.quiet) {
        for (const auto& p : pics.written) printer.line(fmt::format("picture {}", p.string()));
      }
    } catch (const std::bad_alloc&) {
      printer.line("plovex render: out of memory while drawing the pictures");
      aborted = true;
    } catch (const std::exception& e) {
      printer.line(fmt::format("plovex render: {}", e.what()));
      aborted = true;
    }
  }
  const int errors = engine.errorCount();
  // A render that blew up or went beyond full scale says so even when quiet.
  if (const auto warning = levelWarning(writer->stats(), target.format, o.sampleRate)) printer.line(*warning);
  if (!req.quiet) printer.line(summary(req, target, o, writer->stats(), errors, aborted));
  if (aborted) return kExitAborted;
  if (errors > 0 || writer->stats().nonFinite > 0) return kExitErrors;
  return req.strict && runWarnings > 0 ? kExitErrors : kExitOk;
}

}  // namespace plovex::render
