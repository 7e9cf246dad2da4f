/*
 * Runs one note through its life: the constructor enters it among the engine's live notes, init()
 * sets up its opcodes in order, perform() runs their control and audio passes once per call, and
 * end() or the destructor finishes it. The state decides what a call may do: init() acts only on a
 * Created note and perform() only on a Performing one. While opcodes or end notices run, the
 * engine's current note and phase are set, and error services answer through flags in the note
 * that are read after the call.
 */
#include "NoteImpl.h"

#include "FlushDenormals.h"

#include <algorithm>
#include <new>

namespace plovex {
namespace {

// Brackets one performance call for the observer, also when it unwinds.
class ObservedCall {
 public:
  ObservedCall(PerformanceObserver* observer, const OENTRY& row) : observer_(observer), row_(row) {
    if (observer_ != nullptr) observer_->enter(row_);
  }
  ~ObservedCall() {
    if (observer_ != nullptr) observer_->leave(row_);
  }
  ObservedCall(const ObservedCall&) = delete;
  ObservedCall& operator=(const ObservedCall&) = delete;

 private:
  PerformanceObserver* observer_;
  const OENTRY& row_;
};

// Names the opcode being called for the reports it makes, until the scope
// ends (also when it unwinds).
class CurrentOp {
 public:
  CurrentOp(NoteInstance::Impl& note, std::size_t op) : note_(note) { note_.currentOp = static_cast<int>(op); }
  ~CurrentOp() { note_.currentOp = -1; }
  CurrentOp(const CurrentOp&) = delete;
  CurrentOp& operator=(const CurrentOp&) = delete;

 private:
  NoteInstance::Impl& note_;
};

// One pass of one opcode; false when the note must stop.
bool callPass(Engine::Impl& e, NoteInstance::Impl& note, NoteInstance::Impl::Op& op, int pass, SUBR fn) {
  if ((op.row.thread & pass) == 0 || fn == nullptr) return true;
  // Cleared for each call, so that a late init in an earlier opcode cannot excuse this one's
  // status.
  note.lateInitInCall = false;
  int status = 0;
  {
    ObservedCall observed(e.observer, op.row);
    status = fn(&e.handle, op.record.get());
  }
  // A nonzero status is let pass when the call set lateInitInCall; a stop request ends the note
  // even with status 0.
  return !note.stopRequested && (status == 0 || note.lateInitInCall);
}

}  // namespace

double* NoteInstance::Impl::newValues(std::size_t count, double initial) {
  auto block = std::make_unique<double[]>(count);
  std::fill_n(block.get(), count, initial);
  // Kept in step with values: prepareForReuse() and restart() pair the two by index.
  valueCounts.push_back(count);
  values.push_back(std::move(block));
  return values.back().get();
}

bool NoteInstance::Impl::ownsRecord(const void* rec) const {
  return std::any_of(ops.begin(), ops.end(), [rec](const auto& op) { return op->record.get() == rec; });
}

bool NoteInstance::Impl::auxAlloc(std::size_t nbytes, AUXCH& block) {
  // The map holds heap blocks only. For memory cut from the reserve this erases nothing, and that
  // space comes back at restart().
  if (block.auxp != nullptr) aux.erase(block.auxp);
  block.auxp = nullptr;
  block.size = 0;
  if (reuse && reservedAlloc(nbytes, block)) return true;
  detail::Block fresh = detail::allocateZeroed(nbytes);
  if (!fresh) return false;
  void* p = fresh.get();
  try {
    aux.emplace(p, std::move(fresh));
  } catch (const std::bad_alloc&) {
    return false;
  }
  block.auxp = p;
  block.size = nbytes;
  auxBytes += nbytes;
  return true;
}

std::exception_ptr NoteInstance::Impl::finish() noexcept {
  std::exception_ptr first;
  {
    CallScope scope(*engine, this, CallPhase::Ending);
    // The notices run before anything is freed, so the note's records and instance memory still
    // exist while they do.
    for (const EndNotice& n : notices) {
      try {
        n.notice(&engine->handle, n.userdata);
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
  }
  notices.clear();
  aux.clear();
  if (!reuse)
    for (auto& op : ops) op->record.reset();
  std::erase(engine->liveNotes, this);
  engine = nullptr;
  state = NoteState::Ended;
  return first;
}

NoteInstance::NoteInstance(Engine& engine, std::string instrument, int noteNumber, double startTime)
    : impl_(std::make_unique<Impl>(engine.impl(), std::move(instrument), noteNumber, startTime)) {
  impl_->ksmps = engine.options().ksmps;
  engine.impl().liveNotes.push_back(impl_.get());
}

NoteInstance::~NoteInstance() {
  if (impl_->state == NoteState::Ended) return;
  (void)impl_->finish();  // a Die in a notice was reported; the note ends anyway
}

double* NoteInstance::value(double initial) {
  double* v = impl_->newValues(1, initial);
  impl_->singleValues.insert(v);
  return v;
}

double* NoteInstance::audio() { return impl_->newValues(static_cast<std::size_t>(impl_->ksmps), 0.0); }

bool NoteInstance::init() {
  Impl& n = *impl_;
  // A repeated call runs no opcode and only tells whether the note is performing, so a Failed note
  // gives false.
  if (n.state != NoteState::Created) return n.state == NoteState::Performing;
  Engine::Impl& e = *n.engine;
  CallScope scope(e, &n, CallPhase::SetUp);
  detail::FlushDenormalsScope flush(e.options.flushDenormals);
  try {
    for (std::size_t i = 0; i < n.ops.size(); ++i) {
      auto& op = n.ops[i];
      if (op->row.iopadr == nullptr) continue;
      CurrentOp current(n, i);
      const int status = op->row.iopadr(&e.handle, op->record.get());
      // An error service can set initFailed although the opcode returns 0, so both are tested.
      // Opcodes after the failing one are not set up.
      if (status != 0 || n.initFailed) {
        n.state = NoteState::Failed;
        return false;
      }
    }
  } catch (...) {
    n.state = NoteState::Failed;
    throw;
  }
  n.state = NoteState::Performing;
  return true;
}

bool NoteInstance::perform() {
  Impl& n = *impl_;
  if (n.state != NoteState::Performing) return false;
  Engine::Impl& e = *n.engine;
  CallScope scope(e, &n, CallPhase::Perform);
  detail::FlushDenormalsScope flush(e.options.flushDenormals);
  try {
    for (std::size_t i = 0; i < n.ops.size(); ++i) {
      auto& op = n.ops[i];
      CurrentOp current(n, i);
      // Both passes of one opcode run before the next opcode starts, so later opcodes see what
      // earlier ones wrote in this call. A control pass that stops the note skips the audio pass.
      if (!callPass(e, n, *op, PLOVEX_PASS_CONTROL, op->row.kopadr) ||
          !callPass(e, n, *op, PLOVEX_PASS_AUDIO, op->row.aopadr)) {
        n.state = NoteState::Stopped;
        return false;
      }
    }
  } catch (...) {
    n.state = NoteState::Stopped;
    throw;
  }
  return true;
}

void NoteInstance::end() {
  if (impl_->state == NoteState::Ended) return;
  // Thrown only after finish() has released and unregistered the note, so a second end() does
  // nothing.
  if (std::exception_ptr aborted = impl_->finish()) std::rethrow_exception(aborted);
}

NoteState NoteInstance::state() const { return impl_->state; }
const std::string& NoteInstance::instrument() const { return impl_->instrument; }
int NoteInstance::noteNumber() const { return impl_->noteNumber; }
double NoteInstance::startTime() const { return impl_->startTime; }

void* NoteInstance::record(std::size_t i) const {
  return i < impl_->ops.size() ? impl_->ops[i]->record.get() : nullptr;
}
std::size_t NoteInstance::size() const { return impl_->ops.size(); }

}  // namespace plovex
