// soundin: the first channel of a sound file, from its first frame at the
// note's start, 0 after its end.  The file is read whole at set-up into the
// instance's memory, which the engine frees with the note; a run that sets
// notes up on an audio thread keeps every file read while it prepares and
// hands that out from then on.

#include <plovex/engine/Engine.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/perform/SoundFile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plovex::render {
namespace {

struct SoundInRec {
  OPDS h;
  double* out;
  double* name;
  AUXCH aux;
  const double* data;
  int64_t frames;
  int64_t pos;
};


}  // namespace

std::uint16_t soundinRecordSize() { return static_cast<std::uint16_t>(sizeof(SoundInRec)); }

int soundinInit(PLOVEX* p, void* r) {
  auto* s = static_cast<SoundInRec*>(r);
  s->data = nullptr;
  s->frames = 0;
  s->pos = 0;
  if (s->h.optext == nullptr || (s->h.optext->t.xincod_str & 1) == 0)
    return p->InitError(p, "soundin: expected the name of a sound file in quotes");
  const auto* bus = static_cast<const RenderBus*>(Engine::fromHandle(p).userData());
  SoundCache* cache = bus != nullptr ? bus->sounds : nullptr;
  if (cache != nullptr) {
    // Read before play: found without allocating or touching the disk.
    const auto it = cache->files.find(std::string_view(reinterpret_cast<const char*>(s->name)));
    if (it != cache->files.end()) {
      s->data = it->second.data();
      s->frames = static_cast<int64_t>(it->second.size());
      return PLOVEX_SUCCESS;
    }
    if (cache->sealed)
      return p->InitError(p, "soundin: '%s' was not read before play", reinterpret_cast<const char*>(s->name));
  }
  const std::string name = reinterpret_cast<const char*>(s->name);
  std::filesystem::path path = name;
  if (path.is_relative()) path = Engine::fromHandle(p).options().baseDir / path;
  SoundData sound;
  try {
    sound = readSoundFile(path);
    if (sound.frames() > 0 && sound.sampleRate != p->esr) {
      // Said once: a run that keeps what it read reads each file once.
      p->Message(p, "soundin: '%s' has %g frames a second and is converted to %g\n", name.c_str(), sound.sampleRate, p->esr);
      sound = atRate(std::move(sound), p->esr);
    }
  } catch (const SoundFileError& e) {
    p->Die(p, "soundin: cannot read the sound file '%s': %s", name.c_str(), e.what());
  }
  const auto frames = static_cast<std::size_t>(sound.frames());
  if (frames == 0) return PLOVEX_SUCCESS;
  std::vector<double>* kept = cache != nullptr ? &cache->files[name] : nullptr;
  double* data = nullptr;
  if (kept != nullptr) {
    kept->assign(frames, 0.0);
    data = kept->data();
  } else {
    p->AuxAlloc(p, frames * sizeof(double), &s->aux);
    data = static_cast<double*>(s->aux.auxp);
  }
  if (data == nullptr) return p->InitError(p, "soundin: '%s' is too long to hold in memory", name.c_str());
  for (std::size_t i = 0; i < frames; ++i) data[i] = sound.samples[i * static_cast<std::size_t>(sound.channels)];
  s->data = data;
  s->frames = static_cast<int64_t>(frames);
  return PLOVEX_SUCCESS;
}

int soundinPerf(PLOVEX* p, void* r) {
  auto* s = static_cast<SoundInRec*>(r);
  for (int n = 0; n < p->ksmps; ++n, ++s->pos) s->out[n] = s->pos < s->frames ? s->data[s->pos] : 0.0;
  return PLOVEX_SUCCESS;
}

}  // namespace plovex::render
