#pragma once
// Outputs written whole or not at all.  A file is written under a temporary
// name in the target's own folder and renamed over the target only once it
// is complete, so a failure, a full disk or a stopped run leaves the old
// file (or none) in place, never half of a new one.  Only a regular file
// (or nothing) is ever replaced: a FIFO, a device or a folder at the target
// is refused, before anything is made and again just before the rename.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

// The file cannot be opened or written.
class OutputWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AtomicFile {
 public:
  // Makes the temporary file beside `target` (which, when a symbolic link,
  // is followed: the file it names is the one replaced).  An existing
  // target's permissions are kept.  OutputWriteError when it cannot.
  explicit AtomicFile(const std::filesystem::path& target);
  // Removes the temporary file unless committed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The file as the user named it, for messages.
  const std::filesystem::path& target() const { return target_; }
  // Where the bytes go until commit(), and its descriptor (open for writing
  // and reading; -1 once committed or discarded).
  const std::filesystem::path& partPath() const { return part_; }
  int descriptor() const { return fd_; }

  // Asks the file system for room for the first `bytes` bytes before they
  // are written, where it can (a hint: the file's size stays what was
  // written, and a file system that cannot is simply written as it comes).
  // A file given its room up front is laid out in one piece and is not made
  // to go to disk when it replaces the target.  commit() hands back what
  // was not written.
  void reserve(std::int64_t bytes);
  // Closes the temporary file and renames it over the target.
  // OutputWriteError (the temporary file removed) when the target has
  // become something other than a regular file, or the rename fails.
  void commit();
  // Removes the temporary file; the target stays as it was.
  void discard();

 private:
  std::filesystem::path target_;
  std::filesystem::path real_;  // the target, symbolic links followed
  std::filesystem::path part_;
  int fd_ = -1;
  bool reserved_ = false;
};

// `bytes` written whole to `target`; OutputWriteError when they cannot be.
void writeWholeFile(const std::filesystem::path& target, std::string_view bytes);

// Several files that belong together: each is written, and only when all
// are complete are they put in place, so a failure in writing leaves none.
struct WholeFile {
  std::filesystem::path target;
  std::string_view bytes;
};
void writeWholeFiles(std::span<const WholeFile> files);

}  // namespace plovex::render
