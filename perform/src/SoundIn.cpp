// soundin: the first channel of a sound file, from its first frame at the
// note's start, 0 after its end.  The file is read whole at set-up into the
// instance's memory, which the engine frees with the note; a run that sets
// notes up on an audio thread keeps every file read while it prepares and
// hands that out from then on.

#include <plovex/engine/Engine.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/platform/InputFile.h>

#include <sndfile.h>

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

// The most frames a sound file may give (2 GiB held as 64-bit values): a
// small compressed file may decode to far more than its size.
constexpr sf_count_t kMaxSoundFrames = sf_count_t{1} << 28;

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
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
  // A regular file within the input limit, opened without waiting; the
  // descriptor goes to libsndfile, which closes it.
  InputFile input(path);
  if (!input.ok()) p->Die(p, "soundin: cannot read the sound file '%s': %s", name.c_str(), input.problem().c_str());
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndCloser> file(sf_open_fd(input.release(), SFM_READ, &info, SF_TRUE));
  if (!file) p->Die(p, "soundin: cannot read the sound file '%s': %s", name.c_str(), sf_strerror(nullptr));
  if (info.frames > kMaxSoundFrames)
    p->Die(p, "soundin: the sound file '%s' has %lld frames, more than %lld", name.c_str(),
           static_cast<long long>(info.frames), static_cast<long long>(kMaxSoundFrames));
  if (info.samplerate != static_cast<int>(p->esr))
    p->Message(p, "soundin: '%s' has %d frames a second and is played at %g without conversion\n", name.c_str(),
               info.samplerate, p->esr);
  if (info.frames <= 0 || info.channels <= 0) return PLOVEX_SUCCESS;
  std::vector<double>* kept = cache != nullptr ? &cache->files[name] : nullptr;
  double* data = nullptr;
  if (kept != nullptr) {
    kept->assign(static_cast<std::size_t>(info.frames), 0.0);
    data = kept->data();
  } else {
    p->AuxAlloc(p, static_cast<size_t>(info.frames) * sizeof(double), &s->aux);
    data = static_cast<double*>(s->aux.auxp);
  }
  if (data == nullptr) return p->InitError(p, "soundin: '%s' is too long to hold in memory", name.c_str());
  constexpr sf_count_t kChunk = 4096;
  std::vector<double> chunk(static_cast<std::size_t>(kChunk * info.channels));
  int64_t have = 0;
  while (have < info.frames) {
    const sf_count_t got = sf_readf_double(file.get(), chunk.data(), kChunk);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got && have < info.frames; ++i) data[have++] = chunk[static_cast<std::size_t>(i * info.channels)];
  }
  s->data = data;
  s->frames = have;
  if (kept != nullptr) kept->resize(static_cast<std::size_t>(have));
  return PLOVEX_SUCCESS;
}

int soundinPerf(PLOVEX* p, void* r) {
  auto* s = static_cast<SoundInRec*>(r);
  for (int n = 0; n < p->ksmps; ++n, ++s->pos) s->out[n] = s->pos < s->frames ? s->data[s->pos] : 0.0;
  return PLOVEX_SUCCESS;
}

}  // namespace plovex::render
