#pragma once
// The small Plovex engine: it implements the host services of the ABI header,
// loads modules, owns function tables, globals, run memory, loaded files and
// graphs, and reports what modules say.  Note instances (NoteInstance.h) run
// opcodes on top of it.

#include <plovex/plovex.h>
#include <plovex/engine/Reports.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plovex {

struct EngineOptions {
  double sampleRate = 44100.0;
  int ksmps = 32;
  // Folder against which relative file names (ldmemfile2) are found:
  // the folder of the patch being run.
  std::filesystem::path baseDir = ".";
  // Subnormal numbers flushed to zero (x86: the FTZ and DAZ modes) while a
  // note sets up and performs, so that a network decaying into them does not
  // slow down.  Off by default: it changes values below 2.2e-308.
  bool flushDenormals = false;
  // Graphs keep their redraws only when something will draw them (pictures
  // of the networks); otherwise dispset and display store nothing, so a
  // long run with graphs switched on in the patch holds no copies and a
  // redraw costs nothing on the audio thread.
  bool keepGraphs = true;
};

// A module, a file or a set-up step of the engine failed (not a module report).
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by the Die service to unwind to the run loop; carries the text.
// Modules are C++ translation units built with unwind tables, so this is safe
// across their frames.
class RunAborted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bound on the redraws a graph keeps.  A long render with a fast update rate
// redraws without end; once a graph holds this many, every second one is
// dropped and from then on only every second redraw is kept, and so on, so
// that the rows kept stay evenly spaced in time and memory stays bounded.
inline constexpr std::size_t kMaxGraphFrames = 2048;

// One graph that a module opened with dispset, and its redraws.
struct Graph {
  std::string caption;
  std::string label;
  std::string instrument;  // the note that opened it
  int note = 0;
  int points = 0;
  // A copy of the values of redraws 0, stride, 2 * stride, ... (display()
  // calls counted from 0); fewer than kMaxGraphFrames of them.
  std::vector<std::vector<double>> frames;
  long long redraws = 0;  // display() calls so far
  long long stride = 1;   // a power of two
};

// Observes each performance call, so a test can arm an allocation guard.
// The engine calls suspend()/resume() around its own service code that runs
// inside a performance call (reports, graph redraws), which may allocate.
class PerformanceObserver {
 public:
  virtual ~PerformanceObserver() = default;
  virtual void enter(const OENTRY& op) = 0;
  virtual void leave(const OENTRY& op) = 0;
  virtual void suspend() = 0;
  virtual void resume() = 0;
};

// Watches the graphs that modules open and redraw, whether or not the engine
// keeps them (keepGraphs), so that a front end can follow the networks while
// they move.  Called on the thread that runs the note: a real-time watcher
// must neither allocate nor lock.  The window stays put until the engine ends.
class GraphObserver {
 public:
  virtual ~GraphObserver() = default;
  virtual void opened(const WINDAT& window, std::string_view instrument, int note) = 0;
  virtual void drawn(const WINDAT& window) = 0;
};

class NoteInstance;

class Engine {
 public:
  explicit Engine(EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  PLOVEX* handle();
  const EngineOptions& options() const;

  // ---- Modules and opcodes ----
  // Loads a module with dlopen, checks its interface word and calls its
  // create and init entry points.  Throws EngineError with a clear message
  // (missing file, missing symbol, incompatible word, init failure).
  void loadModule(const std::filesystem::path& path);
  // Adds rows as AppendOpcodes does (the engine's own opcodes use this).
  // Returns 0, or non-zero when a name is already registered (reported).
  int appendOpcodes(std::span<const OENTRY> rows);
  // The row found is the one in opcodes(); valid until the next registration.
  const OENTRY* findOpcode(std::string_view name) const;
  // Every registered row, in registration order; valid until the next
  // registration.
  std::span<const OENTRY> opcodes() const;

  // ---- Function tables: stay put in memory while the engine lives ----
  // Creates or replaces table `number` (> 0).  Replacing keeps no pointer
  // valid, so do it only before notes run.  Throws EngineError on number <= 0.
  FUNC& setTable(int number, std::vector<double> values);
  // The FTFind service truncates its floating number toward zero; a null
  // pointer, a non-finite number or one that truncates to 0 or less (or past
  // the int range) names no table.
  FUNC* findTable(int number);

  // ---- Files for modules (ldmemfile2) ----
  // Serves `text` under `name` as a loaded file would be (a generated
  // matrix); replacing one keeps no MEMFIL valid, so do it before notes run.
  void provideFile(const std::string& name, std::string_view text);

  // ---- Reports ----
  // The sink receives every report; the default is a StderrSink.  Not owned.
  void setReportSink(ReportSink* sink);
  // Consecutive identical reports (same kind, text and note) are delivered
  // once; the count of the dropped ones follows as a Repeated report when a
  // different report arrives, on flushReports() and when the engine ends.
  // Flush a pending "repeated N times" report.
  void flushReports();
  // Real-time use: while on, the report services only copy each report onto
  // a lock-free queue (no allocation, no lock, no I/O on the calling thread),
  // and drainReports(), called from one other thread, delivers what is
  // waiting to the sink.  Reports that find the queue full are counted and
  // said by the next drain.  Switching off drains first.
  void queueReports(bool on);
  std::size_t drainReports();
  // Number of errors reported so far (init, late init, perf, fatal); with
  // queued reports, of those drained.
  int errorCount() const;

  // ---- Real-time use (a live host starts notes on its audio thread) ----
  // Malloc and Calloc are served from chunks of `chunkBytes` reserved now;
  // replenishReserves(), called off the audio thread, puts a fresh chunk
  // aside whenever the spare was taken.
  void reserveRunMemory(std::size_t chunkBytes);
  void replenishReserves();
  // Requests that no reserve could hold and the system allocator served.
  long reserveOverflows() const;
  // Room for `count` more live notes, so that starting a reused note
  // allocates nothing.
  void reserveNotes(std::size_t count);

  // ---- Graphs ----
  const std::vector<std::unique_ptr<Graph>>& graphs() const;
  void setGraphObserver(GraphObserver* observer);  // not owned; nullptr to stop

  // ---- Trial set-ups ----
  // While on, notes are tried out unseen (a live host measures their memory
  // so): graphs they open keep nothing and are not listed, and what they
  // report is dropped and not counted, except a fatal error, which ends the
  // run as ever.
  void setTrial(bool on);

  // ---- Real-time observation ----
  void setPerformanceObserver(PerformanceObserver* observer);  // not owned; nullptr to stop

  // ---- Front ends ----
  // The engine behind a handle (for the engine's own opcodes).
  static Engine& fromHandle(PLOVEX* handle);
  // A pointer the front end owns, reachable from its own opcodes.
  void setUserData(void* data);
  void* userData() const;

  // ---- Used by NoteInstance ----
  struct Impl;
  Impl& impl();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plovex
