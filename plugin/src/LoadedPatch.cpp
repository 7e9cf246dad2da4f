/*
 * Turns a PluginState into a patch that is ready to play. load() serves the files the state holds,
 * reads the patch, refuses what the plug-in cannot play, then builds engine, bus and performer,
 * each on top of the one before. Reports go through one sink, which puts the place in the patch in
 * front. The files read on the way end up in the new object's state.
 */
#include <plovex/plugin/LoadedPatch.h>

#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>

#include <fmt/format.h>

namespace plovex::plugin {

// The sources are attached only after set-up, so a report made while the engine is being set up
// goes out without a place.
void LoadedPatch::Log::report(const Report& r) {
  if (!line) return;
  std::string text = formatReport(r);
  if (sources != nullptr)
    if (const auto src = sources->of(r)) {
      text = fmt::format("{}: {}", src->place, text);
      for (const auto& n : src->notes) text += fmt::format(" ({})", n);
    }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  line(text);
}

std::unique_ptr<LoadedPatch> LoadedPatch::load(const PluginState& source, double sampleRate, const std::filesystem::path& module,
                                               LogLine log) {
  std::unique_ptr<LoadedPatch> p(new LoadedPatch);
  p->rate_ = sampleRate;
  p->log_.line = std::move(log);
  FileCapture capture(kStateBudget);
  for (const CapturedFile& f : source.files)
    if (f.bytes) capture.serve(f.path, *f.bytes);
  // Has to span the whole set-up, since capture.files() is read at the end and must hold more than
  // the patch's own text.
  FileCaptureScope scope(capture);
  try {
    p->prepared_.patch = render::loadPatchFile(source.patchPath);
    const render::Patch& patch = p->prepared_.patch;
    if (patch.midi.empty())
      throw LoadError(fmt::format("{}: the patch has no [midi] section, so no instrument would answer to MIDI: add one, "
                                  "e.g. [midi] channel = 1, instr = \"NAME\"",
                                  patch.displayName));
    if (patch.options.channels > kOutputs)
      throw LoadError(fmt::format("{}: the patch has {} channels; the plug-in has {} outputs: set channels = 1 or 2 in [options]",
                                  patch.displayName, patch.options.channels, kOutputs));
    // runPeriod() copies one period per bus input out of `input`, which has room for kInputs of
    // them.
    if (patch.options.inputs > kInputs)
      throw LoadError(fmt::format("{}: the patch asks for {} inputs; the plug-in has {} (a stereo input): set inputs = 0, 1 or 2 in [options]",
                                  patch.displayName, patch.options.inputs, kInputs));
    const render::PatchOptions& o = patch.options;
    p->engine_ = std::make_unique<Engine>(EngineOptions{sampleRate, o.ksmps, patch.baseDir(), false, false});
    p->engine_->setReportSink(&p->log_);
    render::setUpEngine(*p->engine_, p->prepared_, module);
    p->sources_.emplace(p->prepared_.patch, p->prepared_.programs, *p->prepared_.literals);
    p->log_.sources = &*p->sources_;
    for (const render::PatchWarning& w : p->prepared_.patch.warnings)
      if (p->log_.line) p->log_.line(fmt::format("{}:{}:{}: warning: {}", w.file, w.pos.line, w.pos.column, w.text));
    p->bus_ = std::make_unique<render::RenderBus>(o.channels, o.ksmps, o.inputs);
    p->engine_->setUserData(p->bus_.get());
    p->performer_ = std::make_unique<render::LivePerformer>(*p->engine_, p->prepared_, *p->bus_, sampleRate);
    p->performer_->prepare();
  } catch (const render::PatchError& e) {
    throw LoadError(e.what());
  } catch (const EngineError& e) {
    throw LoadError(fmt::format("{}: {}", source.patchPath, e.what()));
  } catch (const LoadError&) {
    // A LoadError is a std::exception too, so without this handler the next one would wrap its
    // text a second time.
    throw;
  } catch (const std::exception& e) {
    throw LoadError(fmt::format("{}: could not be set up: {}", source.patchPath, e.what()));
  }
  const int ksmps = p->ksmps();
  // Sized for both outputs even when the patch is mono; the zeros are what is heard until the
  // first period has run.
  p->lastPeriod.assign(static_cast<std::size_t>(kOutputs * ksmps), 0.0f);
  p->input.assign(static_cast<std::size_t>(kInputs * ksmps), 0.0f);
  p->state_.patchPath = source.patchPath;
  p->state_.files = capture.files();
  p->state_.controls = source.controls;
  p->engine_->queueReports(true);  // from here on the audio thread reports
  return p;
}

LoadedPatch::~LoadedPatch() {
  // engine_ is null when load() refused the patch early. The engine holds a bare pointer to the
  // bus, and bus_ is destroyed before engine_, so that pointer is cleared first.
  if (engine_) engine_->queueReports(false);
  performer_.reset();
  if (engine_) engine_->setUserData(nullptr);
}

}  // namespace plovex::plugin
