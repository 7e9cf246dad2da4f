#pragma once
// The engine's state behind Engine and the PLOVEX handle (handle.host).

#include "Files.h"
#include "Globals.h"
#include "Graphs.h"
#include "Memory.h"
#include "ModuleLoader.h"
#include "OpcodeList.h"
#include "ReportChannel.h"
#include "ReportQueue.h"
#include "Tables.h"

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plovex {

// What the engine is calling on behalf of the current note.
enum class CallPhase { None, SetUp, Perform, Ending };

struct Engine::Impl {
  Impl(Engine& owner, EngineOptions opts);

  // The engine of a handle that this engine filled.
  static Impl& of(PLOVEX* handle) { return *static_cast<Impl*>(handle->host); }

  // Delivers a report tagged with the current note; while reports are
  // queued (real-time use) it only copies it onto the queue.
  void report(ReportKind kind, std::string_view text);
  // Reports a Fatal error and unwinds with RunAborted.
  [[noreturn]] void abortRun(std::string text);
  bool performing() const { return phase == CallPhase::Perform; }
  // A performance function or an end notice is running: it may call only
  // the services that plovex.h marks [audio-thread] (Services.cpp asserts it).
  bool inAudioCall() const { return phase == CallPhase::Perform || phase == CallPhase::Ending; }

  Engine& self;
  EngineOptions options;
  detail::ModuleSet modules;  // first member: the modules are closed last
  PLOVEX handle{};
  detail::OpcodeList opcodes;
  detail::TableStore tables;
  detail::RunMemory memory;
  detail::GlobalStore globals;
  detail::FileCache files;
  detail::GraphStore graphs;
  detail::ReportChannel reports;
  std::unique_ptr<detail::ReportQueue> queue;  // set while reports are queued
  PerformanceObserver* observer = nullptr;
  GraphObserver* graphObserver = nullptr;
  int observerPauses = 0;  // nesting depth of ObserverPause
  void* userData = nullptr;
  bool trial = false;  // notes are tried out unseen

  // The note whose opcode the engine is calling, and in which phase.
  NoteInstance::Impl* current = nullptr;
  CallPhase phase = CallPhase::None;
  // Notes that have not ended, in order of creation.
  std::vector<NoteInstance::Impl*> liveNotes;
};

// Fills the service pointers of a handle.
void installServices(PLOVEX& handle);

// Sets the current note and phase for the life of the scope.
class CallScope {
 public:
  CallScope(Engine::Impl& engine, NoteInstance::Impl* note, CallPhase phase)
      : engine_(engine), note_(engine.current), phase_(engine.phase) {
    engine.current = note;
    engine.phase = phase;
  }
  ~CallScope() {
    engine_.current = note_;
    engine_.phase = phase_;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Engine::Impl& engine_;
  NoteInstance::Impl* note_;
  CallPhase phase_;
};

// Suspends the performance observer while the engine's own service code
// runs inside a performance call; only the outermost pause tells it.
class ObserverPause {
 public:
  explicit ObserverPause(Engine::Impl& engine)
      : engine_(engine), observer_(engine.performing() ? engine.observer : nullptr) {
    if (observer_ != nullptr && engine_.observerPauses++ == 0) observer_->suspend();
  }
  ~ObserverPause() {
    if (observer_ != nullptr && --engine_.observerPauses == 0) observer_->resume();
  }
  ObserverPause(const ObserverPause&) = delete;
  ObserverPause& operator=(const ObserverPause&) = delete;

 private:
  Engine::Impl& engine_;
  PerformanceObserver* observer_;
};

}  // namespace plovex
