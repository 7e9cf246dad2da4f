/*
 * Turns a path into a checked descriptor, taken from disk or, when this thread's capture serves
 * the path, from an in-memory file holding the served bytes. Both kinds pass the same checks and
 * are then read the same way. The constructor does the opening and reports to the capture;
 * afterwards the descriptor is either read here with readAll or handed over once with release.
 */
#include <plovex/platform/InputFile.h>

#include <plovex/platform/FileCapture.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plovex {
std::string fileKindWords(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a regular file";
  return "not a plain file";
}

namespace {

// A regular file in memory holding `bytes`, read like one on disk; -1 when
// the system cannot make one.
int memoryFile(const std::string& bytes) {
  const int fd = ::memfd_create("plovex-served", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// The whole of an open file of `size` bytes, read without moving its offset.
std::optional<std::string> readAt(int fd, std::uintmax_t size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file shrank below its checked size. The capture then keeps the path without
    // bytes rather than a partial copy.
    if (n <= 0) return std::nullopt;
    have += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace

std::string inputLimitWords() { return fmt::format("{} MiB", kMaxInputFileBytes >> 20); }

InputFile::InputFile(const std::filesystem::path& path) {
  FileCapture* capture = currentFileCapture();
  // Captures are keyed by the normalized spelling, so "a/../b.wav" and "b.wav" find the same
  // entry.
  const std::string key = capture != nullptr ? path.lexically_normal().string() : std::string();
  const std::string* served = capture != nullptr ? capture->served(key) : nullptr;
  const int fd = served != nullptr ? memoryFile(*served) : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A served path is not missing even if its memory file cannot be made.
    missing_ = served == nullptr && errno == ENOENT;
    problem_ = std::strerror(errno);
    if (capture != nullptr && missing_) capture->missing(key);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    problem_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    problem_ = fmt::format("not a regular file but {}", fileKindWords(st.st_mode));
    ::close(fd);
    return;
  }
  size_ = static_cast<std::uintmax_t>(st.st_size);
  if (size_ > kMaxInputFileBytes) {
    problem_ = fmt::format("larger than {} ({} bytes)", inputLimitWords(), size_);
    ::close(fd);
    return;
  }
  // A regular file never waits; readers that expect blocking reads get them.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Set only after the checks pass: the early returns close fd themselves and leave fd_ at -1, so
  // the destructor does not close it twice.
  fd_ = fd;
  // The lambda must run inside opened(), while fd is open; its reads leave the offset at 0 for
  // readAll or release.
  if (capture != nullptr) capture->opened(key, size_, [&] { return readAt(fd, size_); });
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::readAll(std::string& out) {
  if (fd_ < 0) return false;
  const std::size_t start = out.size();
  std::size_t want = static_cast<std::size_t>(size_);
  std::size_t have = 0;
  // Room for one byte more than expected, so that growth since fstat shows.
  out.resize(start + want + 1);
  while (true) {
    const ssize_t n = ::read(fd_, out.data() + start + have, want + 1 - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem_ = std::strerror(errno);
      out.resize(start);
      return false;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    // Reading goes on until read returns 0. With 100 bytes expected, the buffer takes 101; if the
    // 101st byte arrives, want becomes 2 * 100 + 4096 = 4296 and the loop continues.
    if (have <= want) continue;
    if (have > kMaxInputFileBytes) {
      problem_ = fmt::format("grew larger than {} while it was read", inputLimitWords());
      out.resize(start);
      return false;
    }
    want = std::min<std::size_t>(2 * want + 4096, kMaxInputFileBytes);
    out.resize(start + want + 1);
  }
  out.resize(start + have);
  return true;
}

// The caller now owns the descriptor; ok() turns false and the destructor leaves it alone.
int InputFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace plovex
