// The table generators and the number lists of table files.  The loader
// hands the generators finite numbers only, so they get finite numbers here
// (with the extremes a patch may write), and checks what they make as the
// loader does: every table they make has the size asked for, and holds
// finite values or is refused by requireFinite; what they cannot make is a
// GeneratorError naming the parameter.  A number list is its values, or a
// ParseNumbersError at a place inside the text.

#include <plovex/patch/TableGenerators.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

using namespace plovex::render;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

// A finite number: one of the extremes, a small whole number, or any finite
// double.
double number(FuzzedDataProvider& in) {
  static constexpr std::array<double, 10> kExtremes{
      1e308, -1e308, 1e-308, -0.0, 0.0, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::denorm_min(), 2147483648.0, -2147483648.0};
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      return kExtremes[in.ConsumeIntegralInRange<std::size_t>(0, kExtremes.size() - 1)];
    case 1:
      return static_cast<double>(in.ConsumeIntegralInRange(-64, 64));
    default:
      return in.ConsumeFloatingPoint<double>();
  }
}

// A size: mostly small, sometimes past the limits (a table of the largest
// size would make each run take a tenth of a second).
std::int64_t size(FuzzedDataProvider& in) {
  static constexpr std::array<std::int64_t, 5> kEdges{
      0, -1, kMaxTableSize + 1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
  if (in.ConsumeIntegralInRange(0, 63) == 0) return kEdges[in.ConsumeIntegralInRange<std::size_t>(0, kEdges.size() - 1)];
  return in.ConsumeIntegralInRange<std::int64_t>(-2, 4096);
}

std::vector<double> numbers(FuzzedDataProvider& in, std::size_t most) {
  std::vector<double> v(in.ConsumeIntegralInRange<std::size_t>(0, most));
  for (auto& x : v) x = number(in);
  return v;
}

void checkTable(const std::vector<double>& v, std::int64_t asked) {
  if (static_cast<std::int64_t>(v.size()) != asked) fault("a generator made a table of another size than asked for");
}

void checkFinite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) fault("requireFinite let a value that is not finite through");
}

void generate(FuzzedDataProvider& in) {
  const int which = in.ConsumeIntegralInRange(0, 5);
  std::int64_t n = size(in);
  std::vector<double> v;
  try {
    switch (which) {
      case 0:
        v = genFill(n, number(in));
        break;
      case 1: {
        // A sine's work is size times partials: keep it to about a million.
        if (n > 4096) n = 4096;
        v = genSine(n, numbers(in, 32));
        break;
      }
      case 2: {
        auto points = numbers(in, 33);
        for (std::size_t i = 1; i < points.size(); i += 2) points[i] = std::fmod(std::fabs(points[i]), 8192.0);
        if (in.ConsumeBool())  // lengths are whole numbers, mostly
          for (std::size_t i = 1; i < points.size(); i += 2) points[i] = std::floor(points[i]);
        v = genSegments(n, points);
        break;
      }
      case 3: {
        const double start = number(in);
        v = genRange(n, start, number(in));
        break;
      }
      case 4: {
        const double lo = number(in), hi = number(in);
        v = genRandom(n, lo, hi, in.ConsumeIntegral<std::uint64_t>());
        break;
      }
      default:
        n = in.ConsumeIntegralInRange<std::int64_t>(-2, 300);
        v = genRing(n, number(in));
        n *= n;
        break;
    }
  } catch (const GeneratorError& e) {
    if (e.key().empty()) fault("a generator error names no parameter");
    return;
  }
  checkTable(v, n);
  try {
    requireFinite(v, "fuzzed");
  } catch (const GeneratorError&) {
    return;  // refused, as the loader refuses it
  }
  checkFinite(v);
}

void parseList(std::string_view text) {
  try {
    const auto v = parseNumberList(text);
    if (v.size() > text.size()) fault("more numbers than characters");
    for (double x : v)
      if (!std::isfinite(x)) fault("a number list holds a value that is not finite");
  } catch (const ParseNumbersError& e) {
    if (e.error.line < 1 || e.error.column < 1 || e.error.word.empty()) fault("a number list error without a place");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first byte chooses: a number list (the whole rest as text) or a
  // generator.
  if (in.ConsumeBool()) {
    const auto text = in.ConsumeRemainingBytesAsString();
    parseList(text);
  } else {
    generate(in);
  }
  return 0;
}
