/*
 * Carries out the Engine's public calls, mostly by forwarding to its Impl, and holds the path that
 * reports take. Impl::report tags a report with the current note and either delivers it at once
 * or, while a queue exists, pushes it there for drainReports to deliver later. Both ways end in
 * the same reports.deliver, so error counting and the folding of repeats see one stream.
 */
#include "EngineImpl.h"
#include "NoteImpl.h"

#include <fmt/format.h>

#include <cmath>

namespace plovex {
namespace {

// !(rate > 0) also refuses NaN, and isfinite refuses infinity. Both matter before the constructor
// divides by the rate.
EngineOptions checked(EngineOptions options) {
  if (!(options.sampleRate > 0.0) || !std::isfinite(options.sampleRate))
    throw EngineError(fmt::format("sample rate {} is not a positive number", options.sampleRate));
  if (options.ksmps < 1)
    throw EngineError(fmt::format("ksmps {} is not a positive number of samples", options.ksmps));
  return options;
}

}  // namespace

// `files` reads the member `options`, not the moved-from `opts`, so `options` must be declared
// ahead of it in Impl.
Engine::Impl::Impl(Engine& owner, EngineOptions opts)
    : self(owner), options(checked(std::move(opts))), files(options.baseDir) {
  handle.abi_version = PLOVEX_ABI_VERSION;
  handle.struct_size = sizeof(PLOVEX);
  handle.ksmps = options.ksmps;
  handle.esr = options.sampleRate;
  handle.onedsr = 1.0 / options.sampleRate;
  handle.host = this;
  installServices(handle);
}

void Engine::Impl::report(ReportKind kind, std::string_view text) {
  if (trial && kind != ReportKind::Fatal) return;
  detail::ReportTag tag;
  if (current != nullptr) tag = {current->instrument, current->noteNumber, current->startTime, current->currentOp};
  // The queue is tried before any std::string is built, which keeps this function from allocating
  // on the audio thread.
  if (queue) {
    queue->push(kind, text, tag);
    return;
  }
  // Building the strings and running the sink may allocate, so the performance observer is paused
  // until this returns.
  ObserverPause pause(*this);
  Report r;
  r.kind = kind;
  r.text = std::string(text);
  r.instrument = std::string(tag.instrument);
  r.note = tag.note;
  r.startTime = tag.startTime;
  r.opcode = tag.opcode;
  reports.deliver(std::move(r));
}

// Reports before throwing, while `current` still names the note and opcode that asked to stop.
void Engine::Impl::abortRun(std::string text) {
  report(ReportKind::Fatal, text);
  throw RunAborted(text);
}

Engine::Engine(EngineOptions options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

// The loop relies on finish() taking the note off liveNotes. Ending notes can itself cause
// reports, so the queue is drained after it, and the flush comes last to send out a pending repeat
// count. The sink must therefore outlive the engine.
Engine::~Engine() {
  // Notes still running end first, while their modules are loaded.
  while (!impl_->liveNotes.empty()) (void)impl_->liveNotes.front()->finish();
  if (impl_->queue) drainReports();
  impl_->reports.flush();
}

PLOVEX* Engine::handle() { return &impl_->handle; }
const EngineOptions& Engine::options() const { return impl_->options; }
Engine::Impl& Engine::impl() { return *impl_; }

int Engine::appendOpcodes(std::span<const OENTRY> rows) {
  if (auto problem = impl_->opcodes.append(rows)) {
    impl_->report(ReportKind::Fatal, *problem);
    return 1;
  }
  return 0;
}

const OENTRY* Engine::findOpcode(std::string_view name) const { return impl_->opcodes.find(name); }
std::span<const OENTRY> Engine::opcodes() const { return impl_->opcodes.all(); }

FUNC& Engine::setTable(int number, std::vector<double> values) {
  return impl_->tables.set(number, std::move(values));
}
FUNC* Engine::findTable(int number) { return impl_->tables.find(number); }

void Engine::provideFile(const std::string& name, std::string_view text) { impl_->files.provide(name, text); }

void Engine::setReportSink(ReportSink* sink) { impl_->reports.setSink(sink); }
void Engine::flushReports() { impl_->reports.flush(); }

void Engine::queueReports(bool on) {
  if (on && !impl_->queue) impl_->queue = std::make_unique<detail::ReportQueue>();
  if (!on && impl_->queue) {
    // Draining must come before the reset, which would discard whatever is still waiting.
    drainReports();
    impl_->queue.reset();
  }
}

// Returns how many queued reports were delivered; the notice about lost ones is not counted. That
// notice comes after the waiting reports and reads "1 report was lost" or "3 reports were lost".
std::size_t Engine::drainReports() {
  if (!impl_->queue) return 0;
  std::size_t n = 0;
  Report r;
  while (impl_->queue->pop(r)) {
    impl_->reports.deliver(std::move(r));
    ++n;
  }
  if (const long dropped = impl_->queue->takeDropped(); dropped > 0) {
    Report lost;
    lost.kind = ReportKind::Message;
    lost.text = fmt::format("{} report{} lost: they came faster than they could be printed", dropped,
                            dropped == 1 ? " was" : "s were");
    impl_->reports.deliver(std::move(lost));
  }
  return n;
}
int Engine::errorCount() const { return impl_->reports.errors(); }

const std::vector<std::unique_ptr<Graph>>& Engine::graphs() const { return impl_->graphs.all(); }

void Engine::setTrial(bool on) { impl_->trial = on; }
void Engine::setGraphObserver(GraphObserver* observer) { impl_->graphObserver = observer; }

void Engine::setPerformanceObserver(PerformanceObserver* observer) { impl_->observer = observer; }

Engine& Engine::fromHandle(PLOVEX* handle) { return Impl::of(handle).self; }
void Engine::setUserData(void* data) { impl_->userData = data; }
void* Engine::userData() const { return impl_->userData; }

}  // namespace plovex
