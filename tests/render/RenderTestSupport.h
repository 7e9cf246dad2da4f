#pragma once
// Small helpers of the renderer's suites: instruments from bare code, and
// catching a PatchError to look at its place and text.

#include <plovex/patch/Patch.h>
#include <plovex/patch/PatchError.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace plovex::render::test {

// The smallest patch body: one instrument and one note that plays it, to
// follow tables under test.
inline constexpr const char* kMinimal = R"toml(
[instr.a]
code = "out(0)"

[[note]]
instr = "a"
start = 0
dur = 1
)toml";

// An instrument whose code starts at line 1, column 1 of its "file".
inline Instrument codeInstrument(std::string code, std::string name = "t") {
  Instrument instr;
  instr.name = std::move(name);
  instr.number = 1;
  instr.code = std::move(code);
  SourcePos p{1, 1};
  for (char c : instr.code) {
    instr.codePos.push_back(p);
    if (c == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  instr.codePos.push_back(p);
  return instr;
}

struct Caught {
  bool thrown = false;
  std::string file;
  SourcePos pos;
  std::string what;  // the description, without the place
};

inline Caught catchPatchError(const std::function<void()>& f) {
  Caught c;
  try {
    f();
  } catch (const PatchError& e) {
    c.thrown = true;
    c.file = e.file();
    c.pos = e.pos();
    c.what = e.description();
  }
  return c;
}

// A mistake expected of some input: where it is reported and a part of its text.
struct PlaceCase {
  const char* input;
  SourcePos pos;
  const char* what;
};

inline void expectMistake(const std::function<void()>& f, const PlaceCase& c) {
  const Caught e = catchPatchError(f);
  ASSERT_TRUE(e.thrown) << c.input;
  EXPECT_EQ(e.pos, c.pos) << c.input << ": " << e.what;
  EXPECT_NE(e.what.find(c.what), std::string::npos) << c.input << ": " << e.what;
}

}  // namespace plovex::render::test
