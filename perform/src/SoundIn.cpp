// soundin: the first channel of a sound file, from its first frame at the
// note's start, 0 after its end.  The file is read whole at set-up into the
// instance's memory, which the engine frees with the note; a run that sets
// notes up on an audio thread keeps every file read while it prepares and
// hands that out from then on.

#include <plovex/engine/Engine.h>
#include <plovex/perform/HostOpcodes.h>
#include <plovex/platform/InputFile.h>
#include <plovex/platform/ShownText.h>

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <algorithm>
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
      return p->InitError(p, "soundin: '%s' was not read before play", shownText(reinterpret_cast<const char*>(s->name)).c_str());
  }
  const std::string name = reinterpret_cast<const char*>(s->name);
  // As messages show it: escaped and cut.
  const std::string shown = shownText(name);
  std::filesystem::path path = name;
  if (path.is_relative()) path = Engine::fromHandle(p).options().baseDir / path;
  // A regular file within the input limit, opened without waiting; the
  // descriptor goes to libsndfile, which closes it.
  InputFile input(path);
  if (!input.ok()) p->Die(p, "soundin: cannot read the sound file '%s': %s", shown.c_str(), input.problem().c_str());
  const std::uintmax_t fileBytes = input.size();
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndCloser> file(sf_open_fd(input.release(), SFM_READ, &info, SF_TRUE));
  if (!file) p->Die(p, "soundin: cannot read the sound file '%s': %s", shown.c_str(), sf_strerror(nullptr));
  if (info.samplerate != static_cast<int>(p->esr))
    p->Message(p, "soundin: '%s' has %d frames a second and is played at %g without conversion\n", shown.c_str(),
               info.samplerate, p->esr);
  if (info.frames <= 0 || info.channels <= 0) return PLOVEX_SUCCESS;
  // The header's count of frames is a claim: it is read in blocks until the
  // file ends, so memory follows what the file holds.  Room is made ahead
  // only as far as the file's bytes could hold frames.
  std::vector<double> frames;
  frames.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(info.frames), fileBytes)));
  const sf_count_t block = std::max<sf_count_t>(1, 65536 / info.channels);
  std::vector<double> chunk(static_cast<std::size_t>(block * info.channels));
  const sf_count_t wanted = std::min(info.frames, kMaxSoundFrames + 1);
  while (static_cast<sf_count_t>(frames.size()) < wanted) {
    const sf_count_t got = sf_readf_double(file.get(), chunk.data(), block);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got && static_cast<sf_count_t>(frames.size()) < wanted; ++i)
      frames.push_back(chunk[static_cast<std::size_t>(i * info.channels)]);
  }
  if (static_cast<sf_count_t>(frames.size()) > kMaxSoundFrames)
    p->Die(p, "soundin: the sound file '%s' holds more than %lld frames", shown.c_str(), static_cast<long long>(kMaxSoundFrames));
  std::vector<double>* kept = cache != nullptr ? &cache->files[name] : nullptr;
  if (kept != nullptr) {
    frames.shrink_to_fit();
    *kept = std::move(frames);
    s->data = kept->data();
    s->frames = static_cast<int64_t>(kept->size());
    return PLOVEX_SUCCESS;
  }
  if (frames.empty()) return PLOVEX_SUCCESS;
  p->AuxAlloc(p, frames.size() * sizeof(double), &s->aux);
  if (s->aux.auxp == nullptr) return p->InitError(p, "soundin: '%s' is too long to hold in memory", shown.c_str());
  std::copy(frames.begin(), frames.end(), static_cast<double*>(s->aux.auxp));
  s->data = static_cast<const double*>(s->aux.auxp);
  s->frames = static_cast<int64_t>(frames.size());
  return PLOVEX_SUCCESS;
}

int soundinPerf(PLOVEX* p, void* r) {
  auto* s = static_cast<SoundInRec*>(r);
  for (int n = 0; n < p->ksmps; ++n, ++s->pos) s->out[n] = s->pos < s->frames ? s->data[s->pos] : 0.0;
  return PLOVEX_SUCCESS;
}

}  // namespace plovex::render
