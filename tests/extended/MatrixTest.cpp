// The connectivity matrix of xscanu: from a matrix text file or a table.

#include "XNet.h"

#include <algorithm>
#include <utility>

namespace xtest {
namespace {

using Pairs = std::vector<std::pair<int, int>>;

// One matrix text together with the complete set of entries it must produce.
struct FileCase {
  const char* name;
  std::string text;
  int len;
  Pairs bits;                         // exactly these are set
  std::vector<std::string> messages;  // Message reports, in order
};

// GoogleTest picks this overload up by argument-dependent lookup and prints the case's name
// instead of the struct's raw contents.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class MatrixFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(MatrixFile, SetsExactlyTheEntriesItReads) {
  const FileCase& c = GetParam();
  NetRig rig(c.len, {}, {}, &c.text);
  PSCSNUX* p = rig.p;
  ASSERT_TRUE(rig.init()) << (rig.h.sink.initErrors().empty() ? "" : rig.h.sink.initErrors()[0]);
  ASSERT_NE(p->f, nullptr);
  // Visits all len * len pairs, so a bit set by mistake fails just as a missing one does.
  for (int i = 0; i < c.len; i++)
    for (int j = 0; j < c.len; j++) {
      const bool expected = std::find(c.bits.begin(), c.bits.end(), std::pair{i, j}) != c.bits.end();
      EXPECT_EQ(bit(p, i, j), expected) << "pair (" << i << "," << j << ")";
    }
  EXPECT_EQ(rig.h.sink.messages(), c.messages);
}

// A ring in which each mass is joined to both neighbours. Both directions are listed because a
// line sets one bit only: "0 1" doesn't also set (1,0).
const Pairs kRing4 = {{0, 1}, {0, 3}, {1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 0}, {3, 2}};

// Each line is a fresh starting point, but the search for two numbers may run over its end. In
// "1\n2 3" the first line yields (1,2) by borrowing the 2, and the next line yields (2,3) from
// that same 2. A blank line likewise finds the following pair early, and setting a bit twice
// changes nothing. Reading stops at the first line that gives no two numbers, whereas an
// out-of-range pair is reported and skipped. The zero-byte text needs its explicit length of 19,
// or the string would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixFile,
    ::testing::Values(
        FileCase{"ring_of_four", "<MATRIX>\n0 1\n0 3\n1 0\n1 2\n2 1\n2 3\n3 0\n3 2\n</MATRIX>\n", 4, kRing4, {}},
        FileCase{"crlf_header_and_lines", "<MATRIX>\r\n0 1\r\n1 2\r\n", 4, {{0, 1}, {1, 2}}, {}},
        FileCase{"only_the_header", "<MATRIX>\n", 4, {}, {}},
        FileCase{"out_of_range_entries_skipped",
                 "<MATRIX>\n3 7\n-1 2\n1 1\n",
                 5,
                 {{1, 1}},
                 {"(3,7) is out of range\n", "(-1,2) is out of range\n"}},
        FileCase{"trailing_text_ignored", "<MATRIX>\n1 2 springs here\n", 4, {{1, 2}}, {}},
        FileCase{"number_read_across_line_break", "<MATRIX>\n1\n2 3\n", 4, {{1, 2}, {2, 3}}, {}},
        FileCase{"blank_line_changes_nothing", "<MATRIX>\n0 1\n\n2 3\n", 4, {{0, 1}, {2, 3}}, {}},
        FileCase{"comment_line_ends_reading", "<MATRIX>\n0 1\n# the rest\n2 3\n", 4, {{0, 1}}, {}},
        FileCase{"closing_line_ends_reading", "<MATRIX>\n0 1\n</MATRIX>\n2 3\n", 4, {{0, 1}}, {}},
        FileCase{"closing_crlf_line_ends_reading", "<MATRIX>\r\n0 1\r\n</MATRIX>\r\n2 3\r\n", 4, {{0, 1}}, {}},
        FileCase{"closing_tag_without_line_feed_is_no_entry", "<MATRIX>\n0 1\n</MATRIX>", 4, {{0, 1}}, {}},
        FileCase{"last_entry_without_line_feed", "<MATRIX>\n0 1\n2 3", 4, {{0, 1}, {2, 3}}, {}},
        FileCase{"signed_numbers", "<MATRIX>\n+1 +2\n", 4, {{1, 2}}, {}},
        FileCase{"diagonal_entry", "<MATRIX>\n2 2\n", 4, {{2, 2}}, {}},
        FileCase{"lone_number_at_end", "<MATRIX>\n0 1\n3", 4, {{0, 1}}, {}},
        FileCase{"sign_without_digits_ends_reading", "<MATRIX>\n1 -\n2 3\n", 4, {}, {}},
        FileCase{"zero_byte_ends_reading", std::string("<MATRIX>\n0 1\n\0 2 3\n", 19), 4, {{0, 1}}, {}},
        FileCase{"overlong_number_saturates",
                 "<MATRIX>\n99999999999 1\n-99999999999 1\n0 1\n",
                 4,
                 {{0, 1}},
                 {"(2147483647,1) is out of range\n", "(-2147483648,1) is out of range\n"}},
        FileCase{"six_masses_second_word", "<MATRIX>\n5 5\n0 0\n", 6, {{5, 5}, {0, 0}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pair (i,j) is bit i * len + j, counted from the lowest bit of word 0. For four masses (1,2) is 1
// * 4 + 2 = 6; for six, (5,4) is 34, which is bit 2 of word 1.
TEST(MatrixFileLayout, BitsAndWords) {
  struct Case {
    int len;
    std::string text;
    std::vector<uint32_t> words;
  };
  for (const Case& c : {Case{4, "<MATRIX>\n1 2\n", {1u << 6}},          // bit 6 of word 0
                        Case{6, "<MATRIX>\n5 5\n", {0u, 1u << 3}},     // bit 35: bit 3 of word 1
                        Case{6, "<MATRIX>\n0 0\n5 4\n", {1u, 1u << 2}}}) {
    NetRig rig(c.len, {}, {}, &c.text);
    ASSERT_TRUE(rig.init());
    // Words are four bytes and the bit count is rounded up: 16 bits need one word, 36 need two.
    // Asserting the size first keeps the comparison below inside the allocation.
    ASSERT_EQ(rig.p->aux_f.size, 4 * c.words.size());
    EXPECT_EQ(std::vector<uint32_t>(rig.p->f, rig.p->f + c.words.size()), c.words) << c.text;
  }
}

// A text whose first line isn't accepted, with the exact message expected for it.
struct HeaderCase {
  const char* name;
  std::string text;
  std::string diagnostic;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class MatrixHeader : public ::testing::TestWithParam<HeaderCase> {};

// A bad header gives two reports, a message that shows what was found and then the init error.
TEST_P(MatrixHeader, IsRejectedWithTheDiagnostic) {
  const HeaderCase& c = GetParam();
  NetRig rig(4, {}, {}, &c.text);
  PSCSNUX* p = rig.p;
  EXPECT_FALSE(rig.init());
  EXPECT_EQ(rig.h.sink.messages(), std::vector<std::string>{c.diagnostic});
  EXPECT_EQ(rig.h.sink.initErrors(), std::vector<std::string>{"Not a valid matrix"});
  EXPECT_EQ(p->f, nullptr);  // no matrix was allocated
  // The file is judged before this buffer is allocated, so a failed set-up leaves it empty too.
  EXPECT_EQ(p->aux_x.auxp, nullptr);
}

// The leading number is the sign of a byte comparison with the nine bytes of "<MATRIX>\n": a space
// sorts before '<' and gives -1, while 'm' sorts after 'M' and gives 1. Bytes compare as unsigned,
// so the byte order mark gives 1. At most twelve bytes of the file are quoted, which is why "
// <MATRIX>\n0 1" is cut after "0 ", and a zero byte ends the quote early.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixHeader,
    ::testing::Values(
        HeaderCase{"leading_space", " <MATRIX>\n0 1\n", "-1: Looking for (9) <MATRIX>\n Found  <MATRIX>\n0 \n"},
        HeaderCase{"byte_order_mark", "\xEF\xBB\xBF<MATRIX>\n0 1\n",
                   "1: Looking for (9) <MATRIX>\n Found \xEF\xBB\xBF<MATRIX>\n\n"},
        HeaderCase{"lower_case", "<matrix>\n0 1\n", "1: Looking for (9) <MATRIX>\n Found <matrix>\n0 1\n"},
        HeaderCase{"carriage_return_alone", "<MATRIX>\r0 1\n", "1: Looking for (9) <MATRIX>\n Found <MATRIX>\r0 1\n"},
        HeaderCase{"shorter_than_header", "<MAT", "-1: Looking for (9) <MATRIX>\n Found <MAT\n"},
        HeaderCase{"empty_file", "", "-1: Looking for (9) <MATRIX>\n Found \n"},
        HeaderCase{"zero_byte_in_header", std::string("<MA\0TRIX>\n", 10),
                   "-1: Looking for (9) <MATRIX>\n Found <MA\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// How a text fifth input is taken: name, loading, never a table.
struct NameCase {
  const char* name;
  std::string fileName;    // the text given as the fifth input
  std::string fileOnDisk;  // written into the rig's folder when not empty
  std::string error;       // empty: set-up succeeds
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class MatrixFileName : public ::testing::TestWithParam<NameCase> {};

// The file on disk holds the single entry "3 0", so finding that bit and no other proves that this
// very file was loaded. It is written before init because loading happens there.
TEST_P(MatrixFileName, IsUsedWholeOrRefused) {
  const NameCase& c = GetParam();
  XNetArgs args;
  args.f = c.fileName;
  NetRig rig(4, args);
  if (!c.fileOnDisk.empty()) rig.dir.write(c.fileOnDisk, "<MATRIX>\n3 0\n");
  const bool ok = rig.init();
  EXPECT_EQ(ok, c.error.empty());
  if (ok) {
    EXPECT_TRUE(bit(rig.p, 3, 0));
    EXPECT_EQ(bitCount(rig.p), 1);
  } else {
    EXPECT_EQ(rig.h.sink.initErrors(), std::vector<std::string>{c.error});
    EXPECT_EQ(rig.p->f, nullptr);
  }
  EXPECT_TRUE(rig.h.sink.messages().empty());  // never the table path's lines
}

// 251 letters plus the four of ".mat" make 255, the longest name accepted.
const std::string k255 = std::string(251, 'n') + ".mat";

// At 256 bytes the error is about the length and not about loading, although no such file exists,
// so the length is checked before the file is looked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixFileName,
    ::testing::Values(
        NameCase{"missing_file", "nosuch.mat", "", "SCANU cannot load nosuch.mat"},
        NameCase{"name_of_255_bytes", k255, k255, ""},
        NameCase{"name_of_256_bytes", std::string(256, 'x'), "",
                 "scanux: matrix file name is too long (256 bytes, at most 255)"},
        NameCase{"name_of_4096_bytes", std::string(4096, 'x'), "",
                 "scanux: matrix file name is too long (4096 bytes, at most 255)"},
        // Table 7 exists and is large enough, but the text "7" names a file.
        NameCase{"text_never_looks_up_a_table", "7", "", "SCANU cannot load 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file called "12" is waiting in the folder, but the number 12 is looked up as a table. There is
// none, so set-up fails without trying the file.
TEST(MatrixSource, NumberNeverLoadsAFile) {
  XNetArgs args;
  args.f = 12.0;
  NetRig rig(4, args);
  rig.dir.write("12", "<MATRIX>\n0 1\n");
  EXPECT_FALSE(rig.init());
  EXPECT_EQ(rig.h.sink.initErrors(), std::vector<std::string>{"scanux: Could not find ifnstiff table"});
}

// ---- Table path ----

std::vector<std::string> tableDiagnostics(int len, const char* number) {
  std::vector<std::string> out;
  for (int i = 0; i < len; i++)
    for (int j = 0; j < len; j++) {
      // Same numbering as for files: n / 32 is the word and the remainder the bit. For six masses,
      // pair (5,5) is 35, giving wd1/bt3.
      const int n = i * len + j;
      out.push_back(std::string(number) + ": " + std::to_string(i) + " " + std::to_string(j) + " -> wd" +
                    std::to_string(n >> 5) + "/bt" + std::to_string(n & 31) + "\n");
    }
  return out;
}

struct TableCase {
  int len;
  int values;
};

class MatrixTable : public ::testing::TestWithParam<TableCase> {};

// The contents of the table don't matter, since -3.5 joins a pair like any other value; only its
// length counts. Set-up also reports each bit in row order, so the messages must match line by
// line.
TEST_P(MatrixTable, JoinsEveryPairAndSaysEachBit) {
  const auto [len, values] = GetParam();
  NetRig rig(len, {});
  rig.h.table(kConn, std::vector<double>(values, -3.5));  // values of any kind
  ASSERT_TRUE(rig.init());
  EXPECT_EQ(bitCount(rig.p), len * len);
  EXPECT_EQ(rig.h.sink.messages(), tableDiagnostics(len, "7"));
}

// Twenty values for three masses show that extra ones are ignored: still nine bits and nine lines.
// Six masses fill 36 bits and so cross into a second word.
INSTANTIATE_TEST_SUITE_P(Cases, MatrixTable,
                         ::testing::Values(TableCase{3, 9}, TableCase{3, 20}, TableCase{6, 36}, TableCase{1, 1}));

// Checks the helper itself against literal strings, since MatrixTable takes its expected lines
// from it and would not notice a mistake in the format there.
TEST(MatrixTableDiagnostics, ThreeMassesFirstAndLastLines) {
  const auto lines = tableDiagnostics(3, "7");
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines.front(), "7: 0 0 -> wd0/bt0\n");
  EXPECT_EQ(lines.back(), "7: 2 2 -> wd0/bt8\n");
  EXPECT_EQ(tableDiagnostics(6, "7").back(), "7: 5 5 -> wd1/bt3\n");
}

// Three masses need 3 * 3 = 9 values, so 8 is the largest table that is still too short.
TEST(MatrixTableFailures, ShortOrMissingTable) {
  struct Case {
    int values;  // -1: no table
    const char* error;
  };
  for (const Case& c : {Case{8, "scanux: Spring matrix is too small"}, Case{1, "scanux: Spring matrix is too small"},
                        Case{-1, "scanux: Could not find ifnstiff table"}}) {
    XNetArgs args;
    // Points the input at a table number that was never filled, instead of the rig's default
    // table.
    if (c.values < 0) args.f = 42.0;
    NetRig rig(3, args);
    if (c.values >= 0) rig.h.table(kConn, std::vector<double>(c.values, 1.0));
    EXPECT_FALSE(rig.init());
    EXPECT_EQ(rig.h.sink.initErrors(), std::vector<std::string>{c.error}) << c.values;
    // No bit lines may appear, so the length is checked before the first pair is joined.
    EXPECT_TRUE(rig.h.sink.messages().empty());
    EXPECT_EQ(rig.p->f, nullptr);
  }
}

}  // namespace
}  // namespace xtest
