/*
 * Computes table contents from a generator's parameters and parses lists of numbers. The
 * generators take their storage from one helper, which enforces the size limits and fills with
 * zeros, so those that write only some cells can leave the rest alone. Bad parameters throw
 * GeneratorError with the key at fault, and a bad word in a list throws ParseNumbersError with its
 * place. Finite parameters can still overflow, and no generator here checks its own result:
 * requireFinite is a separate step.
 */
#include <plovex/patch/TableGenerators.h>

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace plovex::render {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The limits are tested before the cast to an unsigned size, where a negative number would become
// a huge one. key is the parameter to blame in the message.
std::vector<double> sized(std::int64_t size, std::string_view key = "size") {
  if (size < 1) throw GeneratorError(std::string(key), fmt::format("a table needs at least 1 value, {} gives {}", key, size));
  if (size > kMaxTableSize)
    throw GeneratorError(std::string(key), fmt::format("a table holds at most {} values, {} gives {}", kMaxTableSize, key, size));
  return std::vector<double>(static_cast<std::size_t>(size), 0.0);
}

}  // namespace

// Stops at the first bad value. A range starting at 1e308 with a step of 1e308, for example, is
// already +inf at index 1.
void requireFinite(std::span<const double> values, std::string_view gen) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i]))
      throw GeneratorError("", fmt::format("the generator '{}' would give a value that is not finite ({} at index {}): "
                                           "its parameters are too large for 64-bit numbers",
                                           gen, std::isnan(values[i]) ? "NaN" : values[i] > 0 ? "+inf" : "-inf", i));
}

std::vector<double> genFill(std::int64_t size, double value) {
  auto v = sized(size);
  std::fill(v.begin(), v.end(), value);
  return v;
}

std::vector<double> genSine(std::int64_t size, std::span<const double> partials) {
  auto v = sized(size);
  const double n = static_cast<double>(size);
  for (std::size_t i = 0; i < v.size(); ++i) {
    double sum = 0;
    // partials[k] is the strength of harmonic k + 1, so 1, 0, 0.5 sums the first and the third.
    // One period spans exactly size points, and the point after the last would repeat the first.
    for (std::size_t k = 0; k < partials.size(); ++k)
      if (partials[k] != 0) sum += partials[k] * std::sin(kTwoPi * static_cast<double>(k + 1) * static_cast<double>(i) / n);
    v[i] = sum;
  }
  return v;
}

std::vector<double> genSegments(std::int64_t size, std::span<const double> points) {
  auto v = sized(size);
  // Demanding an odd count also rules out an empty list, so points[0] below exists.
  if (points.size() % 2 == 0)
    throw GeneratorError("points", "expected a start value and pairs of length and value (an odd count)");
  const auto total = static_cast<std::int64_t>(v.size());
  std::int64_t at = 0;
  double from = points[0];
  for (std::size_t s = 1; s + 1 < points.size(); s += 2) {
    const double len = points[s];
    // The negated comparison catches NaN as well, and the upper limit rejects infinity and keeps
    // the cast below in range.
    if (!(len >= 0) || len != std::floor(len) || len > static_cast<double>(kMaxTableSize))
      throw GeneratorError("points", fmt::format("segment lengths are whole numbers of 0 or more, found {}", len));
    const auto n = static_cast<std::int64_t>(len);
    const double to = points[s + 1];
    // A segment leaves its end value to the next one: 0, 4, 1 writes 0, 0.25, 0.5, 0.75. A length
    // of 0 writes nothing and just jumps to the new value. Segments past the table's end are cut
    // off, yet their lengths are still checked.
    for (std::int64_t i = 0; i < n && at + i < total; ++i)
      v[static_cast<std::size_t>(at + i)] = from + (to - from) * (static_cast<double>(i) / static_cast<double>(n));
    at += n;
    from = to;
  }
  // The last value is written once if there is room, and cells after it stay 0.
  if (at < total) v[static_cast<std::size_t>(at)] = from;
  return v;
}

std::vector<double> genRange(std::int64_t size, double start, double step) {
  auto v = sized(size);
  // Multiplying by the index, rather than adding step again and again, keeps rounding errors from
  // piling up.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = start + step * static_cast<double>(i);
  return v;
}

std::vector<double> genRandom(std::int64_t size, double min, double max, std::uint64_t seed) {
  // The negated comparison also rejects NaN in either bound.
  if (!(max >= min)) throw GeneratorError("max", fmt::format("expected max >= min, found min {} and max {}", min, max));
  auto v = sized(size);
  SeededRandom rng(seed);
  for (auto& x : v) x = min + (max - min) * rng.uniform();
  return v;
}

std::vector<double> genRing(std::int64_t masses, double value) {
  if (masses < 1) throw GeneratorError("masses", fmt::format("a ring needs at least 1 mass, masses gives {}", masses));
  // This limit comes before the multiplication so that masses * masses cannot overflow; the square
  // must still pass the table limit in sized.
  if (masses > 4096) throw GeneratorError("masses", fmt::format("a ring has at most 4096 masses, masses gives {}", masses));
  auto v = sized(masses * masses, "masses");
  for (std::int64_t i = 0; i < masses; ++i) {
    // Row i links mass i to its two neighbours, wrapping at the ends: with 4 masses, row 0 sets
    // columns 1 and 3, row 3 columns 0 and 2. Adding masses before the - 1 keeps the remainder
    // from going negative at i = 0.
    v[static_cast<std::size_t>(i * masses + (i + 1) % masses)] = value;
    v[static_cast<std::size_t>(i * masses + (i + masses - 1) % masses)] = value;
  }
  return v;
}

// Reading stops after most + 1 numbers, so a caller can tell from the size that the list is too
// long. Words beyond that point are not checked.
std::vector<double> parseNumberList(std::string_view text, std::size_t most) {
  std::vector<double> out;
  int line = 1, column = 1;
  std::size_t i = 0;
  while (i < text.size() && out.size() <= most) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++column;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    const std::string_view word = text.substr(i, j - i);
    std::string_view digits = word;
    // std::from_chars does not accept a leading plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole word, so 1.5x is an error and not 1.5. Words such as inf and
    // nan do parse, and isfinite turns them away.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || !std::isfinite(value))
      throw ParseNumbersError({line, column, std::string(word)});
    out.push_back(value);
    column += static_cast<int>(j - i);
    i = j;
  }
  return out;
}

}  // namespace plovex::render
