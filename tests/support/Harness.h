#pragma once
// Test support: an engine with the real scanned-synthesis module loaded by
// dlopen, a sink that keeps every report, and short ways to build notes.

#include <plovex/engine/Engine.h>
#include <plovex/engine/NoteInstance.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#ifndef PLOVEX_MODULE_PATH
#error "PLOVEX_MODULE_PATH must name the built module"
#endif

namespace plovex::test {

class CaptureSink final : public ReportSink {
 public:
  void report(const Report& r) override { reports.push_back(r); }
  std::vector<std::string> texts(ReportKind kind) const {
    std::vector<std::string> out;
    for (const auto& r : reports)
      if (r.kind == kind) out.push_back(r.text);
    return out;
  }
  std::vector<std::string> messages() const { return texts(ReportKind::Message); }
  std::vector<std::string> initErrors() const { return texts(ReportKind::InitError); }
  void clear() { reports.clear(); }
  std::vector<Report> reports;
};

// An argument for ModuleHarness::add: a number (a fresh note value), a text,
// an omitted optional input, or a pointer to storage the test owns through
// the note (note.value(), note.audio()).
struct Omit {};
using A = std::variant<double, std::string, Omit, double*>;

class ModuleHarness {
 public:
  explicit ModuleHarness(EngineOptions options = {}) : engine(options) {
    engine.setReportSink(&sink);
    engine.loadModule(PLOVEX_MODULE_PATH);
  }

  FUNC& table(int number, std::vector<double> values) {
    return engine.setTable(number, std::move(values));
  }

  std::unique_ptr<NoteInstance> note(std::string instrument = "test", double start = 0.0) {
    return std::make_unique<NoteInstance>(engine, std::move(instrument), ++notes_, start);
  }

  // Adds opcode `name` to the note; returns its record as Rec*.
  template <class Rec = void>
  Rec* add(NoteInstance& note, std::string_view name, const std::vector<A>& args) {
    const OENTRY* row = engine.findOpcode(name);
    if (row == nullptr) throw EngineError("no opcode " + std::string(name));
    std::vector<Arg> wired;
    for (const auto& a : args) {
      if (const double* d = std::get_if<double>(&a))
        wired.push_back(Arg::of(note.value(*d)));
      else if (const std::string* s = std::get_if<std::string>(&a))
        wired.push_back(Arg::str(*s));
      else if (std::holds_alternative<Omit>(a))
        wired.push_back(Arg::omitted());
      else
        wired.push_back(Arg::of(std::get<double*>(a)));
    }
    return static_cast<Rec*>(note.add(*row, wired));
  }

  // The sink outlives the engine, which may still deliver a pending report
  // when it ends.
  CaptureSink sink;
  Engine engine;

 private:
  int notes_ = 0;
};

// Counts heap allocations made inside performance calls.  Available only in
// builds without sanitizers (they own the allocator); tests that use it call
// AllocationGuard::skipUnlessAvailable() first.
class AllocationGuard final : public PerformanceObserver {
 public:
  static bool available();
  explicit AllocationGuard(Engine& engine);
  ~AllocationGuard() override;
  void enter(const OENTRY& op) override;
  void leave(const OENTRY& op) override;
  void suspend() override;
  void resume() override;
  // Allocations seen inside performance calls, and the opcode of the first.
  long allocations() const { return allocations_; }
  const std::string& firstOffender() const { return first_; }

 private:
  Engine& engine_;
  long allocations_ = 0;
  std::string first_;
  const OENTRY* current_ = nullptr;
};

}  // namespace plovex::test

#define PLOVEX_SKIP_WITHOUT_ALLOCATION_GUARD()                                        \
  do {                                                                                \
    if (!::plovex::test::AllocationGuard::available())                                \
      GTEST_SKIP() << "allocation guard is not available in sanitizer builds";        \
  } while (0)
