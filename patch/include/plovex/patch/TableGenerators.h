#pragma once
// The table generators of patch files.  Each takes its parameters, already
// read and checked for type, and gives the table's values; a parameter that
// cannot make a table throws GeneratorError naming the parameter at fault.

#include <plovex/platform/ShownText.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::render {

// The largest table a generator makes, in values.
inline constexpr std::int64_t kMaxTableSize = std::int64_t{1} << 24;
// The most values all tables of one patch may hold together (512 MiB).
inline constexpr std::int64_t kMaxPatchTableValues = std::int64_t{1} << 26;

class GeneratorError : public std::runtime_error {
 public:
  GeneratorError(std::string key, std::string what) : std::runtime_error(what), key_(std::move(key)) {}
  const std::string& key() const { return key_; }  // the parameter at fault

 private:
  std::string key_;
};

// Every value a generator gives from finite parameters must be finite: a
// value that is not (a sum or a difference beyond the range of 64-bit
// numbers) throws GeneratorError with no key, so that it is reported at the
// table itself.  `gen` names the generator in the message.
void requireFinite(std::span<const double> values, std::string_view gen);

std::vector<double> genFill(std::int64_t size, double value);
// value i = sum over k of partials[k-1] * sin(2 pi k i / size)
std::vector<double> genSine(std::int64_t size, std::span<const double> partials);
// points = v0, n1, v1, n2, v2, ...: lines from v0 over n1 values to v1, ...;
// the final value lands at index n1 + n2 + ... when it fits; the rest is 0.
std::vector<double> genSegments(std::int64_t size, std::span<const double> points);
std::vector<double> genRange(std::int64_t size, double start, double step);
// Uniform values in [min, max) from a generator fixed by the seed, the same
// on every machine.
std::vector<double> genRandom(std::int64_t size, double min, double max, std::uint64_t seed);
// An n x n spring matrix, row after row: (i, i+1 mod n) and (i, i-1 mod n)
// are `value`, every other entry 0.
std::vector<double> genRing(std::int64_t masses, double value);

// Numbers separated by white space, as in a table data file.  A word that is
// not a number throws ParseNumbersError with its line and column.
struct NumberListError {
  int line;
  int column;
  std::string word;
};
class ParseNumbersError : public std::runtime_error {
 public:
  explicit ParseNumbersError(NumberListError e)
      : std::runtime_error("expected a number, found '" + shownText(e.word) + "'"), error(std::move(e)) {}
  NumberListError error;
};
// Stops after most + 1 numbers, so the caller can say there are too many
// without holding them all.
std::vector<double> parseNumberList(std::string_view text, std::size_t most = SIZE_MAX);

// The seeded generator of genRandom and of the noise opcode (splitmix64).
// It allocates nothing, so performance functions may keep one in their record.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // in [0, 1), 53 bits

 private:
  std::uint64_t state_;
};

}  // namespace plovex::render
