// The limits of a patch: the values its tables may hold together, the
// values its generators may give, tables defined twice among many, and the
// files it may name.

#include <plovex/patch/PatchLoader.h>
#include <plovex/patch/TableGenerators.h>

#include "RenderTestSupport.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace plovex::render {
namespace {

const char* const kPlayed = test::kMinimal;

void loadTables(const std::string& tables) { loadPatchText(tables + kPlayed, "p.toml", "p.toml"); }

std::string bigFill(int number, std::int64_t size) {
  return "[table." + std::to_string(number) + "]\ngen = \"fill\"\nsize = " + std::to_string(size) + "\nvalue = 1\n";
}

// The sizes the tables ask for are added up before any is built: four
// tables of the largest size fit, a fifth is refused at its place without
// any of them being made.
TEST(PatchLimits, TablesShareOneBudgetOfValues) {
  const std::int64_t most = kMaxTableSize;
  ASSERT_EQ(kMaxPatchTableValues, 4 * most);
  std::string tables;
  for (int n = 1; n <= 4; ++n) tables += bigFill(n, most);
  const std::string ring = "[table.9]\ngen = \"ring\"\nmasses = 4096\nvalue = 1\n";  // 4096 x 4096 = 2^24
  struct Case {
    std::string text;
    test::PlaceCase expected;
  };
  const std::string over = "brings the patch's tables to ";
  const Case cases[] = {
      {tables + bigFill(5, 1), {"five tables", {17, 8}, "table 5 brings the patch's tables to 67108865 values, more than the "
                                                       "67108864 (512 MiB) a patch may hold"}},
      {tables + ring, {"a ring", {17, 8}, "table 9 brings the patch's tables to 83886080 values"}},
      {tables + "[table.6]\nvalues = [1, 2]\n", {"a list", {17, 8}, "table 6 brings the patch's tables to 67108866"}},
      // A table past the largest size is its own mistake, not the budget's.
      {bigFill(1, most + 1), {"one too large", {3, 8}, "a table holds at most 16777216 values, size gives 16777217"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.input);
    test::expectMistake([&] { loadTables(c.text); }, c.expected);
  }
}

// Finite parameters whose values would not be finite: a mistake at the
// table's own place.
TEST(PatchLimits, GeneratorsGiveOnlyFiniteValues) {
  const test::PlaceCase cases[] = {
      {"[table.3]\ngen = \"segments\"\nsize = 4\npoints = [-1e308, 3, 1e308]\n", {1, 8},
       "the generator 'segments' would give a value that is not finite (NaN at index 0)"},
      {"[table.4]\ngen = \"random\"\nsize = 4\nmin = -1e308\nmax = 1e308\n", {1, 8},
       "the generator 'random' would give a value that is not finite (+inf at index 0)"},
      {"[table.5]\ngen = \"range\"\nsize = 4\nstart = 1e308\nstep = 1e308\n", {1, 8},
       "the generator 'range' would give a value that is not finite (+inf at index 1)"},
      {"[table.6]\ngen = \"range\"\nsize = 4\nstart = -1e308\nstep = -1e308\n", {1, 8}, "(-inf at index 1)"},
      {"[table.7]\ngen = \"sine\"\nsize = 8\npartials = [1.5e308, 1.5e308, 1.5e308]\n", {1, 8},
       "the generator 'sine' would give a value that is not finite"},
  };
  for (const auto& c : cases) test::expectMistake([&] { loadTables(c.input); }, c);
  // Large but finite values are kept.
  const Patch p = loadPatchText(std::string("[table.1]\ngen = \"range\"\nsize = 2\nstart = 1e308\nstep = -1e308\n") + kPlayed,
                                "p.toml", "p.toml");
  ASSERT_EQ(p.tables.size(), 1u);
  EXPECT_EQ(p.tables[0].values, (std::vector<double>{1e308, 0.0}));
  EXPECT_NO_THROW(requireFinite(p.tables[0].values, "range"));
}

// Among many tables, the first in the file whose number came before is the
// mistake, naming the line of the first of that number.
TEST(PatchLimits, TheFirstTableDefinedTwiceIsFoundAmongMany) {
  std::string tables;
  int line = 1;
  auto add = [&](const std::string& key) {
    tables += "[table." + key + "]\nvalues = [1]\n";
    line += 2;
    return line - 2;
  };
  for (int n = 1; n <= 3000; ++n) add(std::to_string(n));  // table n at line 2n - 1
  const int again9 = add("009");  // 9 again: the first number seen twice, ...
  add("0009");                    // ... a third 9 ...
  add("07");                      // ... and 7 again, later than both
  test::expectMistake([&] { loadTables(tables); },
                      {"many tables", {again9, 8}, "table 9 is defined twice: it is already defined at line 17"});
  std::string unique;
  for (int n = 1; n <= 3000; ++n) unique += "[table." + std::to_string(n) + "]\nvalues = [1]\n";
  EXPECT_NO_THROW(loadTables(unique));
}

// A patch or table file that is not a regular file, or too large, is named
// with the reason; nothing waits on a FIFO.
TEST(PatchLimits, FilesMustBeRegularAndWithinTheLimit) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("plovex-limits-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  {
    std::ofstream big(dir / "big.txt");
  }
  fs::resize_file(dir / "big.txt", (std::uintmax_t{256} << 20) + 1);  // sparse
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {{"fifo", "not a regular file but a FIFO"},
                        {"/dev/zero", "not a regular file but a character device"},
                        {".", "not a regular file but a folder"},
                        {"big.txt", "larger than 256 MiB (268435457 bytes)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path patch = dir / "p.toml";
    std::ofstream(patch) << "[table.1]\ngen = \"file\"\npath = \"" << c.path << "\"\n" << kPlayed;
    const auto e = test::catchPatchError([&] { loadPatchFile(patch); });
    ASSERT_TRUE(e.thrown);
    EXPECT_EQ(e.pos, (SourcePos{3, 8}));
    EXPECT_EQ(e.what, "cannot read the table file '" + c.path + "': " + c.reason);
    const fs::path asPatch = c.path.front() == '/' ? fs::path(c.path) : dir / c.path;
    const auto p = test::catchPatchError([&] { loadPatchFile(asPatch); });
    ASSERT_TRUE(p.thrown);
    EXPECT_EQ(p.what, "cannot read the patch file: " + c.reason);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plovex::render
