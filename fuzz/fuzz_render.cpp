// A render of a few periods of a fuzzed patch, with the real module: the
// command's exit status is one it documents and the file holds what it
// should.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plovex::fuzz::renderBounded(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
