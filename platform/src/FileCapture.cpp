/*
 * Holds the thread-local pointer that InputFile consults at each open, and the two lookups behind
 * it: served bytes in a map keyed by path, and opened or missing files in a list searched from the
 * front, which keeps first-opening order.
 */
#include <plovex/platform/FileCapture.h>

#include <algorithm>

namespace plovex {
namespace {

thread_local FileCapture* current = nullptr;

}  // namespace

void FileCapture::serve(const std::string& path, std::string bytes) { served_.insert_or_assign(path, std::move(bytes)); }

const std::string* FileCapture::served(const std::string& path) const {
  const auto it = served_.find(path);
  return it == served_.end() ? nullptr : &it->second;
}

bool FileCapture::seen(const std::string& path) const {
  return std::any_of(files_.begin(), files_.end(), [&](const CapturedFile& f) { return f.path == path; });
}

void FileCapture::missing(const std::string& path) {
  if (!seen(path)) files_.push_back(CapturedFile{path, std::nullopt, true});
}

FileCaptureScope::FileCaptureScope(FileCapture& capture) : previous_(current) { current = &capture; }
// Puts back the capture that was current before, so scopes may nest but must end in reverse order
// on the thread that made them.
FileCaptureScope::~FileCaptureScope() { current = previous_; }

FileCapture* currentFileCapture() { return current; }

}  // namespace plovex
