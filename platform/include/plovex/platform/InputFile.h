#pragma once
// Every file the renderer or the engine reads (patches, table files, matrix
// files, sound files) is opened through InputFile: a regular file of at most
// kMaxInputFileBytes, checked on the descriptor that is then read, so a FIFO,
// a device or a file swapped in between never blocks or runs without bound.

#include <cstdint>
#include <filesystem>
#include <string>

namespace plovex {

// The largest file read: 256 MiB.
inline constexpr std::uintmax_t kMaxInputFileBytes = std::uintmax_t{256} << 20;

class InputFile {
 public:
  // Opens path for reading without waiting (O_NONBLOCK: a FIFO without a
  // writer or a device gives no wait), then checks the opened file itself:
  // a regular file of at most kMaxInputFileBytes.  On failure ok() is false
  // and problem() says why, in words that follow "cannot read FILE: " ("not
  // a regular file but a FIFO", "larger than 256 MiB (N bytes)", "No such
  // file or directory").
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& problem() const { return problem_; }
  // Whether the failure is that nothing exists at the path.
  bool missing() const { return missing_; }
  std::uintmax_t size() const { return size_; }

  // The whole file, appended to out; reads at most the limit even when the
  // file grows.  False, with problem() set, when reading fails.
  bool readAll(std::string& out);

  // Hands the descriptor, in blocking mode, to a reader that closes it
  // (libsndfile); -1 when the file is not open.
  int release();

 private:
  int fd_ = -1;
  std::uintmax_t size_ = 0;
  std::string problem_;
  bool missing_ = false;
};

// What a file of this st_mode is, in words for messages: "a folder", "a
// FIFO", "a character device", "a block device", "a socket".
std::string fileKindWords(unsigned mode);

// The limit in words, for messages and documents: "256 MiB".
std::string inputLimitWords();

}  // namespace plovex
