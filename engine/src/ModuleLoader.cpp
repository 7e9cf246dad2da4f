/*
 * Opens shared libraries and brings a module up in fixed steps: open the library, find its three
 * entry points, check its sample width, then call create and init with the engine's handle. A step
 * that fails throws EngineError and the later ones do not run. Once opened, the library stays open
 * even then, since the ModuleSet already holds it.
 */
#include "ModuleLoader.h"

#include "EngineImpl.h"

#include <fmt/format.h>

#include <dlfcn.h>

namespace plovex::detail {
namespace {

std::string loaderText() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

}  // namespace

ModuleSet::~ModuleSet() {
  // Closed in the reverse order of opening.
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) dlclose(*it);
}

void* ModuleSet::open(const std::filesystem::path& path) {
  // A bare file name would make the loader search the library path.
  const std::filesystem::path file = path.has_parent_path() ? path : std::filesystem::path(".") / path;
  // Clears any older error, so that loaderText() tells about this call.
  dlerror();
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the equally named entry points of the modules apart.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw EngineError(fmt::format("cannot load module {}: {}", path.string(), loaderText()));
  handles_.push_back(handle);
  return handle;
}

void* ModuleSet::symbol(void* handle, const std::filesystem::path& path, const char* name) {
  dlerror();
  void* sym = dlsym(handle, name);
  if (sym == nullptr)
    throw EngineError(fmt::format("module {} has no entry point {}: {}", path.string(), name, loaderText()));
  return sym;
}

}  // namespace plovex::detail

namespace plovex {

void Engine::loadModule(const std::filesystem::path& path) {
  using detail::ModuleSet;
  Impl& e = impl();
  void* handle = e.modules.open(path);
  auto create = reinterpret_cast<PLOVEX_MODULE_CREATE>(ModuleSet::symbol(handle, path, "plovexModuleCreate"));
  auto info = reinterpret_cast<PLOVEX_MODULE_INFO>(ModuleSet::symbol(handle, path, "plovexModuleInfo"));
  auto init = reinterpret_cast<PLOVEX_MODULE_INIT>(ModuleSet::symbol(handle, path, "plovexModuleInit"));

  const int word = info();
  // Checked before create() gets the handle: a module with 4-byte samples would misread the
  // engine's 8-byte values.
  if (PLOVEX_INFO_SAMPLE_SIZE(word) != 8)
    throw EngineError(fmt::format(
        "module {} has interface word {:#010x}: its samples are {} bytes wide, this engine's are 8",
        path.string(), static_cast<unsigned>(word), PLOVEX_INFO_SAMPLE_SIZE(word)));
  if (int status = create(&e.handle); status != 0)
    throw EngineError(fmt::format("module {}: plovexModuleCreate failed with status {}", path.string(), status));
  if (int status = init(&e.handle); status != 0)
    throw EngineError(fmt::format("module {}: plovexModuleInit failed with status {}", path.string(), status));
}

}  // namespace plovex
