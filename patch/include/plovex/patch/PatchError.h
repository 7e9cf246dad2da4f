#pragma once
// A mistake in a patch file or a data file it names: the file, the place and
// what was expected.  Printed as "file:line:col: what".

#include <plovex/patch/Patch.h>

#include <stdexcept>
#include <string>

namespace plovex::render {

// "file:line:col: warning: text".
std::string formatWarning(const PatchWarning& w);

class PatchError : public std::runtime_error {
 public:
  PatchError(std::string file, SourcePos pos, std::string what);
  const std::string& file() const { return file_; }
  SourcePos pos() const { return pos_; }
  const std::string& description() const { return what_; }

 private:
  std::string file_;
  SourcePos pos_;
  std::string what_;
};

}  // namespace plovex::render
