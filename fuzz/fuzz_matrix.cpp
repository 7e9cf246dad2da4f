// A matrix file read by an xscanu note: the fuzzed bytes are the file, read
// by a network of 16 masses, scanned and mapped for a few periods.  The
// network is small because the load-time stability check of a one-way
// matrix costs the cube of its size, many times over under the sanitizers.

#include "FuzzSupport.h"

namespace {

constexpr const char* kTables = R"([table.1]
gen = "fill"
size = 16
value = 0.0
[table.2]
gen = "fill"
size = 16
value = 1.0
[table.3]
gen = "sine"
size = 16
partials = [1.0]
[table.5]
gen = "fill"
size = 16
value = 0.01
[table.6]
gen = "fill"
size = 16
value = -0.004
[table.7]
gen = "range"
size = 16
start = 0
step = 1
)";

constexpr const char* kCode = R"(xscanu(-3, 0.002, 1, 2, "fuzz.matrix", 5, 6, 1, 0.1, 1, 1, 0.25, 0.6, 0, 0, 0, 0, 1)
a1 = xscans(0.5, 110, 7, 1, 4)
k1, k2 = xscanmap(1, 1, 1, 3)
out(a1 + k1 * 0))";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string patch = plovex::fuzz::oneNotePatch(kTables, kCode);
  return plovex::fuzz::renderReading("fuzz.matrix", data, size, patch);
}
