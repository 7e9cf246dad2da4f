#pragma once
// A saved plug-in session must open on another machine, so the plug-in keeps
// every file a patch reads inside its state.  While a FileCaptureScope is
// alive on a thread, every InputFile opened on that thread is recorded in
// its FileCapture (path, and the bytes while the budget lasts), and a path
// the capture serves is read from the capture instead of the disk.  Other
// threads are not affected.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plovex {

struct CapturedFile {
  std::string path;                 // lexically normal, as opened
  std::optional<std::string> bytes;  // none: missing, or past the budget
  bool missing = false;              // nothing was there to read
};

class FileCapture {
 public:
  // At most `budget` bytes of file contents are kept; past it only paths.
  explicit FileCapture(std::uintmax_t budget) : budget_(budget) {}

  // A later open of `path` reads these bytes, whatever lies on disk.
  void serve(const std::string& path, std::string bytes);
  // Every file opened so far, first opening first, each once.
  const std::vector<CapturedFile>& files() const { return files_; }
  std::uintmax_t keptBytes() const { return kept_; }

  // For InputFile.
  const std::string* served(const std::string& path) const;
  // Records an opened file; `read` gives its bytes when asked (only while
  // the budget lasts).
  template <class Read>
  void opened(const std::string& path, std::uintmax_t size, Read read) {
    if (seen(path)) return;
    CapturedFile f{path, std::nullopt, false};
    if (kept_ + size <= budget_) {
      f.bytes = read();
      if (f.bytes) kept_ += f.bytes->size();
    }
    files_.push_back(std::move(f));
  }
  void missing(const std::string& path);

 private:
  bool seen(const std::string& path) const;
  std::uintmax_t budget_;
  std::uintmax_t kept_ = 0;
  std::map<std::string, std::string, std::less<>> served_;
  std::vector<CapturedFile> files_;
};

// Makes `capture` the current one of this thread for the scope's life.
class FileCaptureScope {
 public:
  explicit FileCaptureScope(FileCapture& capture);
  ~FileCaptureScope();
  FileCaptureScope(const FileCaptureScope&) = delete;
  FileCaptureScope& operator=(const FileCaptureScope&) = delete;

 private:
  FileCapture* previous_;
};

// The capture of this thread, or nullptr.
FileCapture* currentFileCapture();

}  // namespace plovex
