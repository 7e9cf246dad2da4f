// The engine's preparations for real-time use: run memory from reserved
// chunks, room for the live notes, and the reserves topped up off the audio
// thread.

#include "EngineImpl.h"
#include "NoteImpl.h"

namespace plovex {

void Engine::reserveRunMemory(std::size_t chunkBytes) { impl_->memory.reserve(chunkBytes); }
void Engine::replenishReserves() { impl_->memory.replenish(); }
long Engine::reserveOverflows() const { return impl_->memory.overflows(); }
void Engine::reserveNotes(std::size_t count) { impl_->liveNotes.reserve(impl_->liveNotes.size() + count); }

}  // namespace plovex
