#pragma once
// Checks made before the first sample is rendered, so that a render that
// could not be kept is not made: the audio file can be written, and the
// folder of the pictures exists (it is made) and can be written.

#include <filesystem>
#include <optional>
#include <string>

namespace plovex::render {

// Why `file` cannot be written, or nothing.  Creates nothing.
std::optional<std::string> outputFileProblem(const std::filesystem::path& file);
// Makes the folder `dir` when it is missing; why pictures cannot be written
// into it, or nothing.
std::optional<std::string> pictureFolderProblem(const std::filesystem::path& dir);
// Why the view page cannot be written beside the audio file `audio`, or
// nothing: it is written into its folder and renamed into place.
std::optional<std::string> viewPageProblem(const std::filesystem::path& page, const std::filesystem::path& audio);

}  // namespace plovex::render
