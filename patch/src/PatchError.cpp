/*
 * Builds the file:line:column texts of patch errors and warnings, and finds parts of a patch by
 * name, with null or -1 when there is none.
 */
#include <plovex/patch/PatchError.h>
#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

namespace plovex::render {

// The base class is initialized before the members, so the message is formatted before file and
// what are moved from.
PatchError::PatchError(std::string file, SourcePos pos, std::string what)
    : std::runtime_error(terminalLines(fmt::format("{}:{}:{}: {}", file, pos.line, pos.column, what))),
      file_(std::move(file)),
      pos_(pos),
      what_(std::move(what)) {}

std::string formatWarning(const PatchWarning& w) {
  return terminalLines(fmt::format("{}:{}:{}: warning: {}", w.file, w.pos.line, w.pos.column, w.text));
}

void Patch::warn(SourcePos pos, std::string text) { warnings.push_back({displayName, pos, std::move(text)}); }

std::filesystem::path Patch::baseDir() const {
  std::filesystem::path dir = file.parent_path();
  // A bare file name has an empty parent path, so the current folder stands in for it.
  return dir.empty() ? std::filesystem::path(".") : dir;
}

const Instrument* Patch::findInstrument(const std::string& name) const {
  for (const auto& i : instruments)
    if (i.name == name) return &i;
  return nullptr;
}

const PatchMatrix* Patch::findMatrix(std::string_view name) const {
  for (const auto& m : matrices)
    if (m.name == name) return &m;
  return nullptr;
}

int Patch::findParam(std::string_view name) const {
  for (std::size_t i = 0; i < params.size(); ++i)
    if (params[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace plovex::render
