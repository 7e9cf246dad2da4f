// Notes prepared ahead and started again without allocating, so that a live
// host can set notes up on its audio thread.

#include "NoteImpl.h"

#include <algorithm>
#include <cstring>

namespace plovex {

bool NoteInstance::Impl::reservedAlloc(std::size_t nbytes, AUXCH& block) {
  Reuse& r = *reuse;
  const std::size_t need = (nbytes + detail::kBlockAlignment - 1) & ~(detail::kBlockAlignment - 1);
  // Near the top of size_t the rounding wraps to a small number, which the first test catches.
  // With 64 bytes reserved and 32 used, a request for 20 needs 32 and just fits.
  if (need < nbytes || need > r.reserved - r.used) {
    r.overflowed = true;
    return false;
  }
  std::byte* p = r.memory.get() + r.used;
  std::memset(p, 0, need);  // an earlier note used it
  r.used += need;
  r.peak = std::max(r.peak, r.used);
  block.auxp = p;
  block.size = nbytes;
  return true;
}

void NoteInstance::prepareForReuse(std::size_t instanceBytes) {
  Impl& n = *impl_;
  if (n.state != NoteState::Created || n.reuse) throw EngineError("a note can be prepared for reuse only once, before it starts");
  auto r = std::make_unique<Impl::Reuse>();
  r->engine = n.engine;
  for (const auto& op : n.ops) {
    const auto* bytes = op->record.get();
    r->records.insert(r->records.end(), bytes, bytes + op->row.dsblksiz);
  }
  for (std::size_t i = 0; i < n.values.size(); ++i)
    r->values.insert(r->values.end(), n.values[i].get(), n.values[i].get() + n.valueCounts[i]);
  r->reserved = (instanceBytes + detail::kBlockAlignment - 1) & ~(detail::kBlockAlignment - 1);
  r->memory = detail::allocateZeroed(r->reserved);
  if (!r->memory) throw EngineError("out of memory reserving instance memory for a note");
  // Room for 10 notices with 3 opcodes, for example. Clearing the vector keeps its capacity, so a
  // restarted note can register that many without allocating.
  n.notices.reserve(2 * n.ops.size() + 4);
  // Attached last, so an exception on the way leaves the note unprepared.
  n.reuse = std::move(r);
}

bool NoteInstance::restart(int noteNumber, double startTime) {
  Impl& n = *impl_;
  if (!n.reuse) return false;
  if (n.state == NoteState::Created) {  // never started: as prepared
    n.noteNumber = noteNumber;
    n.startTime = startTime;
    return true;
  }
  if (n.state != NoteState::Ended) return false;
  Impl::Reuse& r = *n.reuse;
  const std::byte* from = r.records.data();
  for (auto& op : n.ops) {
    // Copied into the same blocks in the order they were saved, so addresses the records hold into
    // the value blocks stay right.
    std::memcpy(op->record.get(), from, op->row.dsblksiz);
    from += op->row.dsblksiz;
  }
  const double* v = r.values.data();
  for (std::size_t i = 0; i < n.values.size(); ++i) {
    std::copy_n(v, n.valueCounts[i], n.values[i].get());
    v += n.valueCounts[i];
  }
  // The reserve is cut from its start again, while peak and overflowed carry on across restarts.
  r.used = 0;
  n.noteNumber = noteNumber;
  n.startTime = startTime;
  n.initFailed = false;
  n.stopRequested = false;
  n.lateInitInCall = false;
  n.notices.clear();
  // finish() set the engine to null, so it comes back from the saved pointer before the note
  // rejoins the live notes.
  n.engine = r.engine;
  n.engine->liveNotes.push_back(&n);
  n.state = NoteState::Created;
  return true;
}

void NoteInstance::growReserve(std::size_t instanceBytes) {
  Impl& n = *impl_;
  // The opcodes of a performing note hold addresses in the present block, so it is not replaced
  // under them.
  if (!n.reuse || n.state == NoteState::Performing || instanceBytes <= n.reuse->reserved) return;
  const std::size_t bytes = (instanceBytes + detail::kBlockAlignment - 1) & ~(detail::kBlockAlignment - 1);
  detail::Block fresh = detail::allocateZeroed(bytes);
  // The old reserve stays in use, and reservedBytes() shows that it did not grow.
  if (!fresh) return;
  n.reuse->memory = std::move(fresh);
  n.reuse->reserved = bytes;
  n.reuse->overflowed = false;
}

std::size_t NoteInstance::reservedBytes() const { return impl_->reuse ? impl_->reuse->reserved : 0; }
// For a note without a reserve this is the sum of all instance memory given, blocks since replaced
// included.
std::size_t NoteInstance::peakBytes() const { return impl_->reuse ? impl_->reuse->peak : impl_->auxBytes; }
bool NoteInstance::overflowed() const { return impl_->reuse && impl_->reuse->overflowed; }

}  // namespace plovex
