#include <plovex/output/AtomicFile.h>

#include <plovex/output/OutputChecks.h>
#include <plovex/platform/InputFile.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plovex::render {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return fmt::format("'{}'", p.string()); }

// The target with its symbolic links followed, so that a link is not
// replaced by a file but the file it names is.
fs::path followed(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
  const fs::path real = fs::weakly_canonical(target, ec);
  return ec ? target : real;
}

}  // namespace

AtomicFile::AtomicFile(const fs::path& target) : target_(target), real_(followed(target)) {
  if (const auto problem = outputFileProblem(real_)) throw OutputWriteError(*problem);
  struct stat old {};
  const bool replacing = ::stat(real_.c_str(), &old) == 0;
  // Hidden, beside the target (a rename within one folder is atomic), and
  // named by process and count so that two writers never share one.
  static std::atomic<unsigned> count{0};
  const fs::path folder = real_.parent_path();
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    // The target's name, cut so that a long one still leaves room.
    part_ = folder / fmt::format(".{}.{}-{}.part", real_.filename().string().substr(0, 100), ::getpid(), count++);
    fd_ = ::open(part_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) throw OutputWriteError(fmt::format("cannot write {}: {}", quoted(target_), std::strerror(errno)));
  if (replacing) (void)::fchmod(fd_, old.st_mode & 07777);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(part_.c_str());
}

void AtomicFile::reserve(std::int64_t bytes) {
#ifdef __linux__
  if (fd_ >= 0 && bytes > 0) reserved_ = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
#else
  (void)bytes;
#endif
}

void AtomicFile::commit() {
  if (fd_ < 0) throw OutputWriteError(fmt::format("cannot write {}: it is already closed", quoted(target_)));
  // Room reserved past the end goes back (a truncation to the file's own
  // size frees what lies beyond it).
  struct stat written {};
  if (reserved_ && ::fstat(fd_, &written) == 0) (void)::ftruncate(fd_, written.st_size);
  const int closed = ::close(fd_);
  fd_ = -1;
  const auto fail = [&](const std::string& why) {
    ::unlink(part_.c_str());
    throw OutputWriteError(fmt::format("cannot write {}: {}", quoted(target_), why));
  };
  if (closed != 0) fail(std::strerror(errno));
  // Something other than a file put there since the start is not replaced.
  struct stat now {};
  if (::lstat(real_.c_str(), &now) == 0 && !S_ISREG(now.st_mode))
    fail(fmt::format("it is now {}, not a regular file; it is left as it is", fileKindWords(now.st_mode)));
  if (::rename(part_.c_str(), real_.c_str()) != 0) fail(std::strerror(errno));
}

void writeWholeFiles(std::span<const WholeFile> files) {
  std::vector<std::unique_ptr<AtomicFile>> parts;
  for (const WholeFile& f : files) {
    auto& file = *parts.emplace_back(std::make_unique<AtomicFile>(f.target));
    for (std::size_t done = 0; done < f.bytes.size();) {
      const ssize_t n = ::write(file.descriptor(), f.bytes.data() + done, f.bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw OutputWriteError(fmt::format("cannot write {}: {}", quoted(f.target), std::strerror(n < 0 ? errno : EIO)));
      done += static_cast<std::size_t>(n);
    }
  }
  for (auto& file : parts) file->commit();
}

void writeWholeFile(const fs::path& target, std::string_view bytes) {
  const WholeFile one{target, bytes};
  writeWholeFiles({&one, 1});
}

}  // namespace plovex::render
