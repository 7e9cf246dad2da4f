// ldmemfile2: whole files, loaded once, found against the base folder.

#include "Harness.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace plovex::test {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, named from the process id and the test's name, so tests
// running side by side don't touch each other's files. It is made with the fixture and removed
// with it.
class Files : public ::testing::Test {
 protected:
  Files() {
    dir = fs::temp_directory_path() / ("plovex-files-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "sub");
  }
  ~Files() override { fs::remove_all(dir); }

  void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  MEMFIL* load(Engine& e, const std::string& name) {
    return e.handle()->ldmemfile2(e.handle(), name.c_str(), 50);
  }
  std::string text(const MEMFIL* m) { return std::string(m->beginp, m->endp); }

  fs::path dir;
};

TEST_F(Files, TheTextEndsAtEndpWhereAZeroByteFollows) {
  const std::string contents = std::string("3 4\n1 0\0 1\n", 11);
  // The explicit length 11 is needed: from the bare literal the string would end at the zero byte,
  // after 7 bytes. The loader has to carry that byte through as text.
  write(dir / "m.txt", contents);
  Engine engine(EngineOptions{44100, 32, dir});
  MEMFIL* m = load(engine, "m.txt");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->endp - m->beginp, static_cast<std::ptrdiff_t>(contents.size()));
  EXPECT_EQ(text(m), contents);
  EXPECT_EQ(*m->endp, '\0');
  EXPECT_STREQ(m->filename, "m.txt");
}

TEST_F(Files, AnEmptyFileHasNoText) {
  write(dir / "empty", "");
  Engine engine(EngineOptions{44100, 32, dir});
  MEMFIL* m = load(engine, "empty");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->beginp, m->endp);
  // With no text endp equals beginp, yet it still points at a readable zero byte.
  EXPECT_EQ(*m->endp, '\0');
}

TEST_F(Files, AFileIsLoadedOnceAndKeptByName) {
  write(dir / "once", "first");
  Engine engine(EngineOptions{44100, 32, dir});
  MEMFIL* m = load(engine, "once");
  ASSERT_NE(m, nullptr);
  // From here only the disk changes. The same record with the text "first", after a rewrite and
  // then a removal, shows that the name is answered from memory.
  write(dir / "once", "second, longer");
  EXPECT_EQ(load(engine, "once"), m);
  fs::remove(dir / "once");
  EXPECT_EQ(load(engine, "once"), m);
  EXPECT_EQ(text(m), "first");
}

TEST_F(Files, RelativeNamesAreFoundInTheBaseFolderAbsoluteOnesAsGiven) {
  write(dir / "sub" / "rel", "relative");
  write(dir / "abs", "absolute");
  Engine engine(EngineOptions{44100, 32, dir / "sub"});
  MEMFIL* rel = load(engine, "rel");
  MEMFIL* abs = load(engine, (dir / "abs").string());
  // Taken from the base folder dir/sub, this name leads to dir/abs, the file that the absolute
  // name gives.
  MEMFIL* up = load(engine, "../abs");
  ASSERT_NE(rel, nullptr);
  ASSERT_NE(abs, nullptr);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(text(rel), "relative");
  EXPECT_EQ(text(abs), "absolute");
  EXPECT_EQ(text(up), "absolute");
}

TEST_F(Files, MissingOrUnreadableFilesGiveNone) {
  Engine engine(EngineOptions{44100, 32, dir});
  for (const std::string name : {"missing", "sub", ""}) EXPECT_EQ(load(engine, name), nullptr) << name;
  EXPECT_EQ(engine.handle()->ldmemfile2(engine.handle(), nullptr, 50), nullptr);
  // A failed load is not remembered: the name refused above loads as soon as the file exists.
  write(dir / "missing", "now here");
  MEMFIL* later = load(engine, "missing");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(text(later), "now here");
}

}  // namespace
}  // namespace plovex::test
