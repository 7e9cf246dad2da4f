// Input files: regular files of at most the input limit, checked on the
// opened descriptor; nothing else is read, and nothing waits.

#include "Harness.h"

#include <plovex/platform/InputFile.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plovex::test {
namespace {

namespace fs = std::filesystem;

class InputFiles : public ::testing::Test {
 protected:
  InputFiles() {
    dir = fs::temp_directory_path() / ("plovex-input-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "plain.txt", std::ios::binary) << "1 2 3\n";
    std::ofstream(dir / "empty.txt", std::ios::binary);
    EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  }
  ~InputFiles() override { fs::remove_all(dir); }

  // A sparse file: no disk is used for its size.
  void sized(const std::string& name, std::uintmax_t size) {
    std::ofstream(dir / name, std::ios::binary);
    fs::resize_file(dir / name, size);
  }

  fs::path dir;
};

TEST_F(InputFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  sized("at-limit.bin", kMaxInputFileBytes);
  sized("over-limit.bin", kMaxInputFileBytes + 1);
  struct Case {
    fs::path path;
    bool ok;
    std::string problem;  // the whole text, or its start for system texts
  };
  const std::vector<Case> cases = {
      {dir / "plain.txt", true, ""},
      {dir / "empty.txt", true, ""},
      {dir / "fifo", false, "not a regular file but a FIFO"},
      {dir / "folder", false, "not a regular file but a folder"},
      {"/dev/zero", false, "not a regular file but a character device"},
      {"/dev/null", false, "not a regular file but a character device"},
      {dir / "over-limit.bin", false, "larger than 256 MiB (268435457 bytes)"},
      {dir / "none.txt", false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    InputFile f(c.path);
    EXPECT_EQ(f.ok(), c.ok);
    EXPECT_EQ(f.problem(), c.problem);
    EXPECT_EQ(f.missing(), c.path.filename() == "none.txt");
    std::string body = "kept:";
    EXPECT_EQ(f.readAll(body), c.ok);
    if (!c.ok) {
      EXPECT_EQ(body, "kept:") << "nothing is added on failure";
    }
  }
  InputFile plain(dir / "plain.txt");
  std::string body;
  ASSERT_TRUE(plain.readAll(body));
  EXPECT_EQ(body, "1 2 3\n");
  InputFile atLimit(dir / "at-limit.bin");
  EXPECT_TRUE(atLimit.ok()) << atLimit.problem();
  EXPECT_EQ(atLimit.size(), kMaxInputFileBytes);
  EXPECT_EQ(inputLimitWords(), "256 MiB");
}

TEST_F(InputFiles, ADescriptorHandedOverIsBlockingAndOpen) {
  InputFile f(dir / "plain.txt");
  const int fd = f.release();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  char c = 0;
  EXPECT_EQ(::read(fd, &c, 1), 1);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(::close(fd), 0);
  InputFile fifo(dir / "fifo");
  EXPECT_EQ(fifo.release(), -1);
}

// ldmemfile2 refuses what is not a regular file and says why before the
// module reports its own failure; a missing file is left to the module.
TEST_F(InputFiles, TheFileServiceSaysWhyAFileCannotBeRead) {
  CaptureSink sink;
  Engine engine(EngineOptions{44100, 32, dir});
  engine.setReportSink(&sink);
  PLOVEX* h = engine.handle();
  EXPECT_EQ(h->ldmemfile2(h, "fifo", 50), nullptr);
  EXPECT_EQ(h->ldmemfile2(h, "folder", 50), nullptr);
  EXPECT_EQ(h->ldmemfile2(h, "none.txt", 50), nullptr);
  EXPECT_NE(h->ldmemfile2(h, "plain.txt", 50), nullptr);
  engine.flushReports();
  EXPECT_EQ(sink.messages(), (std::vector<std::string>{"cannot read 'fifo': not a regular file but a FIFO\n",
                                                       "cannot read 'folder': not a regular file but a folder\n"}));
}

}  // namespace
}  // namespace plovex::test
