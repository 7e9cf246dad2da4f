#pragma once
// Reads a patch file (TOML) into a Patch: checks every key and value and
// builds the function tables.  Throws PatchError at the first mistake.

#include <plovex/patch/Patch.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace plovex::render {

Patch loadPatchFile(const std::filesystem::path& file);
// The same from text in memory; `displayName` names it in messages and
// `baseDir` is the folder against which file names are found.
Patch loadPatchText(std::string_view text, std::string displayName, const std::filesystem::path& file);

}  // namespace plovex::render
