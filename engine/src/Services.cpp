// The services of the PLOVEX handle: C-callable trampolines into the engine.

#include "EngineImpl.h"
#include "NoteImpl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>

namespace plovex {
namespace {

using Impl = Engine::Impl;

// Where plovex.h says a service may be called, checked in debug builds: the
// program stops here, naming the service, when a [set-up] service is called
// from a performance function or an end notice (either may run on the audio
// thread), or the [main-thread] AppendOpcodes from any call of a note.
#define PLOVEX_SET_UP_ONLY(engine, service)                                                     \
  assert(!(engine).inAudioCall() && service " is a set-up service: a performance function or " \
                                            "an end notice called it")
#define PLOVEX_LOADING_ONLY(engine, service)                                                  \
  assert((engine).current == nullptr && service " is for module entry points: a note's set-up, " \
                                                "performance or end notice called it")

// printf-style text into a fixed buffer on the caller's stack (nothing is
// allocated, so the services may run on the audio thread); longer texts are cut.
struct ServiceText {
  char buffer[1024];
  std::size_t length = 0;
  std::string_view view() const { return {buffer, length}; }
};

void formatInto(ServiceText& out, const char* fmt, va_list args) {
  out.length = 0;
  if (fmt == nullptr) return;
  const int n = std::vsnprintf(out.buffer, sizeof out.buffer, fmt, args);
  if (n < 0) return;
  out.length = std::min(static_cast<std::size_t>(n), sizeof out.buffer - 1);
}

int appendOpcodes(PLOVEX* h, const OENTRY* rows, int count) {
  Impl& e = Impl::of(h);
  PLOVEX_LOADING_ONLY(e, "AppendOpcodes");
  if (count < 0 || (rows == nullptr && count > 0)) return 1;
  return e.self.appendOpcodes(std::span<const OENTRY>(rows, static_cast<std::size_t>(count)));
}

FUNC* ftFind(PLOVEX* h, double* number) { return Impl::of(h).tables.findByValue(number); }

int getTable(PLOVEX* h, double** values, int number) {
  FUNC* table = Impl::of(h).tables.find(number);
  if (values != nullptr) *values = table != nullptr ? table->ftable : nullptr;
  return table != nullptr ? table->flen : -1;
}

void auxAlloc(PLOVEX* h, size_t nbytes, AUXCH* aux) {
  Impl& e = Impl::of(h);
  PLOVEX_SET_UP_ONLY(e, "AuxAlloc");
  if (e.current == nullptr) e.abortRun("AuxAlloc called outside any opcode instance");
  if (aux == nullptr) e.abortRun("AuxAlloc called without an AUXCH");
  if (!e.current->auxAlloc(nbytes, *aux))
    e.abortRun(fmt::format("out of memory: {} bytes of instance memory requested", nbytes));
}

// Run memory comes zero-filled, so Malloc and Calloc differ only in name.
void* runAlloc(Impl& e, size_t nbytes) {
  void* p = e.memory.allocate(nbytes);
  if (p == nullptr) e.abortRun(fmt::format("out of memory: {} bytes requested", nbytes));
  return p;
}

void* runMalloc(PLOVEX* h, size_t nbytes) {
  Impl& e = Impl::of(h);
  PLOVEX_SET_UP_ONLY(e, "Malloc");
  return runAlloc(e, nbytes);
}

void* runCalloc(PLOVEX* h, size_t nbytes) {
  Impl& e = Impl::of(h);
  PLOVEX_SET_UP_ONLY(e, "Calloc");
  return runAlloc(e, nbytes);
}

int createGlobal(PLOVEX* h, const char* name, size_t nbytes) {
  Impl& e = Impl::of(h);
  PLOVEX_SET_UP_ONLY(e, "CreateGlobalVariable");
  return e.globals.create(name, nbytes);
}

void* queryGlobal(PLOVEX* h, const char* name) { return Impl::of(h).globals.query(name); }

// The formatted text of a printf-style service's arguments.
#define PLOVEX_SERVICE_TEXT(text, fmt)  \
  ServiceText text;                     \
  do {                                  \
    va_list args_;                      \
    va_start(args_, fmt);               \
    formatInto(text, fmt, args_);       \
    va_end(args_);                      \
  } while (0)

// InitError: fails the note in set-up; in performance it is a late error
// that does not end the note.
int initErrorReport(Impl& e, std::string_view text) {
  ReportKind kind = ReportKind::InitError;
  if (e.current != nullptr && e.phase == CallPhase::Perform) {
    kind = ReportKind::LateInitError;
    e.current->lateInitInCall = true;
  } else if (e.current != nullptr && e.phase == CallPhase::SetUp) {
    e.current->initFailed = true;
  }
  e.report(kind, text);
  return PLOVEX_ERROR;
}

// PerfError: stops the note after the current call (in set-up it fails it).
int perfErrorReport(Impl& e, std::string_view text) {
  if (e.current != nullptr) {
    e.current->stopRequested = true;
    if (e.phase == CallPhase::SetUp) e.current->initFailed = true;
  }
  e.report(ReportKind::PerfError, text);
  return PLOVEX_ERROR;
}

int initError(PLOVEX* h, const char* fmt, ...) {
  Impl& e = Impl::of(h);
  ObserverPause pause(e);
  PLOVEX_SERVICE_TEXT(text, fmt);
  return initErrorReport(e, text.view());
}

int perfError(PLOVEX* h, const char* fmt, ...) {
  Impl& e = Impl::of(h);
  ObserverPause pause(e);
  PLOVEX_SERVICE_TEXT(text, fmt);
  return perfErrorReport(e, text.view());
}

PLOVEX_NORETURN void die(PLOVEX* h, const char* fmt, ...) {
  Impl& e = Impl::of(h);
  ObserverPause pause(e);
  PLOVEX_SERVICE_TEXT(text, fmt);
  e.abortRun(std::string(text.view()));
}

const char* localize(const char* text) { return text; }

void message(PLOVEX* h, const char* fmt, ...) {
  Impl& e = Impl::of(h);
  ObserverPause pause(e);
  PLOVEX_SERVICE_TEXT(text, fmt);
  e.report(ReportKind::Message, text.view());
}

#undef PLOVEX_SERVICE_TEXT

void dispset(PLOVEX* h, WINDAT* w, double* values, int32_t count, const char* caption, int waitflag,
             const char* label) {
  Impl& e = Impl::of(h);
  PLOVEX_SET_UP_ONLY(e, "dispset");
  if (w == nullptr) return;
  const std::string_view instrument = e.current != nullptr ? std::string_view(e.current->instrument) : std::string_view{};
  const int note = e.current != nullptr ? e.current->noteNumber : 0;
  if (!e.options.keepGraphs || e.trial) {
    detail::GraphStore::openUnkept(*w, values, count, caption, label);
  } else {
    ObserverPause pause(e);
    e.graphs.open(*w, values, count, caption, label, std::string(instrument), note);
  }
  w->waitflg = waitflag;
  // A trial set-up's graph is never drawn: no watcher hears of it.
  if (e.graphObserver != nullptr && !e.trial) e.graphObserver->opened(*w, instrument, note);
}

void display(PLOVEX* h, WINDAT* w) {
  if (w == nullptr) return;
  Impl& e = Impl::of(h);
  if (e.graphObserver != nullptr) e.graphObserver->drawn(*w);
  ObserverPause pause(e);
  e.graphs.draw(*w);
}

// A file that exists but cannot be read says why before the module reports
// its own failure.
MEMFIL* ldmemfile2(PLOVEX* h, const char* filename, int /*filetype*/) {
  Impl& e = Impl::of(h);
  PLOVEX_SET_UP_ONLY(e, "ldmemfile2");
  std::string why;
  MEMFIL* m = e.files.load(filename, &why);
  if (m == nullptr && !why.empty()) {
    ObserverPause pause(e);
    e.report(ReportKind::Message, fmt::format("cannot read '{}': {}\n", filename, why));
  }
  return m;
}

int registerEndNotice(PLOVEX* h, OPDS* owner, PLOVEX_END_NOTICE notice, void* userdata) {
  Impl& e = Impl::of(h);
  if (owner == nullptr || notice == nullptr) return 1;
  auto* note = static_cast<NoteInstance::Impl*>(owner->insdshead);
  const bool live = std::find(e.liveNotes.begin(), e.liveNotes.end(), note) != e.liveNotes.end();
  if (!live || !note->ownsRecord(owner) || note->state != NoteState::Created) return 1;
  // A reusable note may run on the audio thread: it keeps to the room it has.
  if (note->reuse && note->notices.size() == note->notices.capacity()) return 1;
  note->notices.push_back({notice, userdata});
  return 0;
}

#undef PLOVEX_SET_UP_ONLY
#undef PLOVEX_LOADING_ONLY

}  // namespace

void installServices(PLOVEX& h) {
  h.AppendOpcodes = appendOpcodes;
  h.FTFind = ftFind;
  h.GetTable = getTable;
  h.AuxAlloc = auxAlloc;
  h.Malloc = runMalloc;
  h.Calloc = runCalloc;
  h.CreateGlobalVariable = createGlobal;
  h.QueryGlobalVariable = queryGlobal;
  h.InitError = initError;
  h.PerfError = perfError;
  h.Die = die;
  h.LocalizeString = localize;
  h.Message = message;
  h.dispset = dispset;
  h.display = display;
  h.ldmemfile2 = ldmemfile2;
  h.RegisterEndNotice = registerEndNotice;
}

}  // namespace plovex
