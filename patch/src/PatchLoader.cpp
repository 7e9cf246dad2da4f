/*
 * Reads a TOML patch into a Patch and stops at the first mistake with a PatchError that gives its
 * place. Reader::read() parses the text, then passes the top-level sections to their readers,
 * which check keys and ranges as they go. Table and matrix values come from generators, whose
 * GeneratorError names a key that is looked up again to find a position. crossCheck() runs last
 * because it compares instruments, notes, MIDI maps and options with one another. A Reader serves
 * one read(): the base folder is set at its start and the list of data files is moved out at its
 * end.
 */
#include <plovex/patch/PatchError.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/patch/TableGenerators.h>
#include <plovex/patch/Topology.h>
#include <plovex/platform/InputFile.h>
#include <plovex/platform/ShownText.h>

#include "ShapeToml.h"
#include "TomlText.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

namespace plovex::render {
namespace {

SourcePos posOf(const toml::source_region& r) { return {static_cast<int>(r.begin.line), static_cast<int>(r.begin.column)}; }
SourcePos posOf(const toml::node& n) { return posOf(n.source()); }
SourcePos posOf(const toml::key& k) { return posOf(k.source()); }

// Compares by line, then by column. It puts tables and instruments back into file order, which the
// TOML library does not keep.
bool earlier(SourcePos a, SourcePos b) { return a.line != b.line ? a.line < b.line : a.column < b.column; }

// The whole file, or nothing with the reason in *why: a regular file of at
// most the input limit, read without blocking.
std::optional<std::string> readFile(const std::filesystem::path& file, std::string* why) {
  InputFile in(file);
  std::string body;
  if (in.readAll(body)) return body;
  *why = in.problem();
  return std::nullopt;
}

class Reader {
 public:
  // Only a view of the text is kept, and readInstrument() goes back to it, so the caller's text
  // must outlive the Reader.
  Reader(std::string_view text, std::string displayName, std::filesystem::path file)
      : text_(text), name_(std::move(displayName)), file_(std::move(file)) {}

  Patch read();

 private:
  // Being noreturn lets the helpers below end in fail() without returning a value.
  [[noreturn]] void fail(SourcePos pos, std::string what) const { throw PatchError(name_, pos, std::move(what)); }

  // A key outside the list is an error, so a misspelt optional key cannot silently leave its
  // default in force.
  void checkKeys(const toml::table& t, std::initializer_list<std::string_view> allowed, std::string_view where) const {
    for (auto&& [k, v] : t) {
      if (std::find(allowed.begin(), allowed.end(), k.str()) == allowed.end()) {
        std::string list;
        for (auto a : allowed) list += (list.empty() ? "'" : ", '") + std::string(a) + "'";
        fail(posOf(k), fmt::format("unknown key '{}' in {}: expected {}", shownText(k.str()), where, list));
      }
    }
  }

  const toml::table& tableAt(const toml::node& n, std::string_view what) const {
    if (const auto* t = n.as_table()) return *t;
    fail(posOf(n), fmt::format("expected {} to be a table", what));
  }

  // Integers are accepted wherever a number is, so "dur = 2" and "dur = 2.0" mean the same.
  double number(const toml::node& n, std::string_view what) const {
    if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
    if (const auto* f = n.as_floating_point()) {
      // TOML can write inf and nan. Refusing them here spares the range checks of the callers from
      // handling them.
      if (!std::isfinite(f->get())) fail(posOf(n), fmt::format("expected a finite number for {}", what));
      return f->get();
    }
    fail(posOf(n), fmt::format("expected a number for {}", what));
  }

  std::int64_t whole(const toml::node& n, std::string_view what) const {
    if (const auto* i = n.as_integer()) return i->get();
    const double v = number(n, what);
    // A float with a whole value passes, so 44100.0 is 44100. The bound lies just under 2^53,
    // where a double still holds every whole number exactly, and keeps the cast in range.
    if (v != std::floor(v) || std::fabs(v) > 9.0e15) fail(posOf(n), fmt::format("expected a whole number for {}", what));
    return static_cast<std::int64_t>(v);
  }

  std::string text(const toml::node& n, std::string_view what) const {
    if (const auto* s = n.as_string()) return s->get();
    fail(posOf(n), fmt::format("expected a text (in quotes) for {}", what));
  }

  // An empty array gives an empty list without complaint; a caller that needs at least one value
  // must check for it.
  std::vector<double> numbers(const toml::node& n, std::string_view what) const {
    const auto* a = n.as_array();
    if (a == nullptr) fail(posOf(n), fmt::format("expected an array of numbers for {}", what));
    std::vector<double> out;
    out.reserve(a->size());
    for (const auto& e : *a) out.push_back(number(e, what));
    return out;
  }

  const toml::node& need(const toml::table& t, std::string_view key, SourcePos where, std::string_view owner) const {
    if (const auto* n = t.get(key)) return *n;
    // A missing key has no position of its own, so the error points at whatever should have held
    // it.
    fail(where, fmt::format("{} needs '{}'", owner, key));
  }

  void readOptions(const toml::node& n, Patch& p) const;
  PatchTable readTable(const toml::key& k, const toml::node& n) const;
  PatchMatrix readMatrix(const toml::key& k, const toml::node& n) const;
  std::vector<double> generateShape(const toml::table& t, const std::string& gen, SourcePos where, const std::string& owner) const;
  std::vector<double> generate(const toml::table& t, SourcePos where, const std::string& owner) const;
  std::vector<double> readDataFile(const toml::node& pathNode) const;
  Instrument readInstrument(const toml::key& k, const toml::node& n) const;
  Note readNote(const toml::node& n, int index) const;
  void crossCheck(const Patch& p) const;
  void readMidi(const toml::node& n, Patch& p) const;
  MidiMap readMidiMap(const toml::table& t, SourcePos pos) const;
  void readParams(const toml::node& n, Patch& p) const;
  void failOnTwiceDefined(const std::vector<PatchTable>& tables) const;
  [[noreturn]] void failOverBudget(SourcePos pos, const std::string& table, std::int64_t values) const {
    // Eight bytes a value, shifted right by 20 to give MiB: 1048576 values would show as 8 MiB.
    fail(pos, fmt::format("table {} brings the patch's tables to {} values, more than the {} ({} MiB) a patch may hold",
                          table, values, kMaxPatchTableValues, (kMaxPatchTableValues * 8) >> 20));
  }

  std::string_view text_;
  std::string name_;
  std::filesystem::path file_;
  std::filesystem::path baseDir_;  // where table files are found: the patch's folder
  // Mutable because the readers are const and yet readDataFile() adds to it.
  mutable std::vector<std::filesystem::path> dataFiles_;  // the table files read
};

// A key that is not given leaves the Patch's own default untouched.
void Reader::readOptions(const toml::node& n, Patch& p) const {
  const auto& t = tableAt(n, "[options]");
  checkKeys(t, {"sr", "ksmps", "channels", "duration", "inputs"}, "[options]");
  if (const auto* v = t.get("sr")) {
    const auto sr = whole(*v, "sr");
    if (sr < 1 || sr > 1000000) fail(posOf(*v), fmt::format("expected a sample rate from 1 to 1000000, found {}", sr));
    p.options.sampleRate = static_cast<double>(sr);
  }
  if (const auto* v = t.get("ksmps")) {
    const auto k = whole(*v, "ksmps");
    if (k < 1 || k > 65536) fail(posOf(*v), fmt::format("expected ksmps from 1 to 65536, found {}", k));
    p.options.ksmps = static_cast<int>(k);
  }
  if (const auto* v = t.get("channels")) {
    const auto c = whole(*v, "channels");
    if (c != 1 && c != 2) fail(posOf(*v), fmt::format("expected 1 or 2 channels, found {}", c));
    p.options.channels = static_cast<int>(c);
  }
  if (const auto* v = t.get("inputs")) {
    const auto n = whole(*v, "inputs");
    if (n < 0 || n > kMaxInputs) fail(posOf(*v), fmt::format("expected from 0 to {} inputs, found {}", kMaxInputs, n));
    p.options.inputs = static_cast<int>(n);
  }
  if (const auto* v = t.get("duration")) {
    const double d = number(*v, "duration");
    if (!(d > 0) || d > 86400) fail(posOf(*v), fmt::format("expected a duration above 0 and at most 86400 seconds, found {}", d));
    p.options.duration = d;
  }
}

std::vector<double> Reader::readDataFile(const toml::node& pathNode) const {
  const std::string rel = text(pathNode, "path");
  std::filesystem::path path = rel;
  // A relative path is taken from the patch's folder, not from the folder the program runs in.
  if (path.is_relative()) path = baseDir_ / path;
  dataFiles_.push_back(path);
  std::string why;
  const auto body = readFile(path, &why);
  if (!body) fail(posOf(pathNode), fmt::format("cannot read the table file '{}': {}", shownPath(rel), why));
  try {
    auto values = parseNumberList(*body, static_cast<std::size_t>(kMaxTableSize));
    if (values.empty()) fail(posOf(pathNode), fmt::format("the table file '{}' holds no numbers", shownPath(rel)));
    if (static_cast<std::int64_t>(values.size()) > kMaxTableSize)
      fail(posOf(pathNode), fmt::format("the table file '{}' holds more than {} numbers", shownPath(rel), kMaxTableSize));
    return values;
  } catch (const ParseNumbersError& e) {
    // The position lies inside the data file, so the error names that file instead of the patch.
    throw PatchError(path.string(), {e.error.line, e.error.column}, e.what());  // the word cut and escaped
  }
}

// Without 'gen' the table is its list of values; otherwise the name picks a generator. The
// branches check the keys before they read them, so a misspelt key is reported as unknown rather
// than as a missing one.
std::vector<double> Reader::generate(const toml::table& t, SourcePos where, const std::string& owner) const {
  const auto* genNode = t.get("gen");
  if (genNode == nullptr) {
    checkKeys(t, {"values"}, owner);
    const auto& valuesNode = need(t, "values", where, owner + " (without 'gen')");
    auto values = numbers(valuesNode, "values");
    if (values.empty()) fail(posOf(valuesNode), "expected at least one value");
    if (static_cast<std::int64_t>(values.size()) > kMaxTableSize)
      fail(posOf(valuesNode), fmt::format("a table holds at most {} values", kMaxTableSize));
    return values;
  }
  const std::string gen = text(*genNode, "gen");
  // Both helpers fail at the table's position when the key is missing, and at the value's when it
  // is of the wrong kind.
  auto num = [&](std::string_view key) { return number(need(t, key, where, owner), key); };
  auto size = [&] { return whole(need(t, "size", where, owner), "size"); };
  try {
    if (gen == "fill") {
      checkKeys(t, {"gen", "size", "value"}, owner);
      return genFill(size(), num("value"));
    }
    if (gen == "sine") {
      checkKeys(t, {"gen", "size", "partials"}, owner);
      return genSine(size(), numbers(need(t, "partials", where, owner), "partials"));
    }
    if (gen == "segments") {
      checkKeys(t, {"gen", "size", "points"}, owner);
      const auto points = numbers(need(t, "points", where, owner), "points");
      return genSegments(size(), points);
    }
    if (gen == "range") {
      checkKeys(t, {"gen", "size", "start", "step"}, owner);
      return genRange(size(), num("start"), num("step"));
    }
    if (gen == "random") {
      checkKeys(t, {"gen", "size", "min", "max", "seed"}, owner);
      const auto* seedNode = t.get("seed");
      // Without a seed the generator gets 1, not something that changes between loads. A negative
      // seed wraps when cast: -1 becomes 2^64 - 1.
      const std::int64_t seed = seedNode ? whole(*seedNode, "seed") : 1;
      return genRandom(size(), num("min"), num("max"), static_cast<std::uint64_t>(seed));
    }
    if (gen == "ring") {
      checkKeys(t, {"gen", "masses", "value"}, owner);
      // A ring is given by its masses and not by a size, because its table holds masses times
      // masses values.
      return genRing(whole(need(t, "masses", where, owner), "masses"), num("value"));
    }
    if (gen == "file") {
      checkKeys(t, {"gen", "path"}, owner);
      return readDataFile(need(t, "path", where, owner));
    }
    // An empty key list is how shapeKeys() says that a name is no shape; such a name falls through
    // to the error at the end.
    if (gen == "trajectory" || !shapeKeys(gen).empty()) return generateShape(t, gen, where, owner);
  } catch (const GeneratorError& e) {
    // The key named by the generator is looked up again, so the error points at the value at
    // fault. When the table does not hold that key, the table itself is pointed at.
    const auto* at = t.get(e.key());
    fail(at ? posOf(*at) : where, e.what());
  }
  fail(posOf(*genNode), fmt::format("unknown generator '{}': expected fill, sine, segments, range, random, file, trajectory "
                                    "or a shape ({})",
                                    shownText(gen), shapeNames()));
}

// A spring table of a shape, every spring `value`; or a trajectory through one.
std::vector<double> Reader::generateShape(const toml::table& t, const std::string& gen, SourcePos where, const std::string& owner) const {
  // This shape takes no 'value', so it has to be told apart before the general case asks for one.
  if (gen == "stiff") return stiffStringTable(readShapeArgs(t, gen, {"gen"}));
  if (gen != "trajectory") {
    const double value = number(need(t, "value", where, owner), "value");
    // The listed keys belong to the table and not to the shape, so readShapeArgs() is told of
    // them.
    return stiffnessTable(makeTopology(readShapeArgs(t, gen, {"gen", "value"})), value);
  }
  const auto& shapeNode = need(t, "shape", where, owner);
  // Here 'gen' is "trajectory" itself, so the shape to run through has a key of its own.
  const std::string shape = text(shapeNode, "shape");
  if (shapeKeys(shape).empty()) fail(posOf(shapeNode), fmt::format("unknown shape '{}': expected {}", shownText(shape), shapeNames()));
  const auto* orderNode = t.get("order");
  // Without 'order', the first order listed for the shape is used, so the order of that list
  // matters to patches that leave it out.
  const std::string order = orderNode ? text(*orderNode, "order") : std::string(trajectoryOrders(shape).front());
  return trajectoryOf(readShapeArgs(t, shape, {"gen", "shape", "order"}), order);
}

PatchMatrix Reader::readMatrix(const toml::key& k, const toml::node& n) const {
  const std::string name(k.str());
  // ASCII ranges are compared directly, so neither the locale nor a byte above 127 can let another
  // letter in.
  const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  });
  if (!ok) fail(posOf(k), fmt::format("expected a matrix name of letters, digits, '_', '-' and '.', found '{}'", shownText(name)));
  const std::string owner = fmt::format("matrix '{}'", name);
  const auto& t = tableAt(n, owner);
  PatchMatrix out;
  out.name = name;
  out.pos = posOf(k);
  const auto& genNode = need(t, "gen", out.pos, owner);
  const std::string gen = text(genNode, "gen");
  if (shapeKeys(gen).empty()) fail(posOf(genNode), fmt::format("unknown shape '{}': expected {}", shownText(gen), shapeNames()));
  // An empty reason means that the shape can be written as a matrix.
  if (const auto why = matrixRefusal(gen); !why.empty()) fail(posOf(genNode), std::string(why));
  try {
    out.shape = readShapeArgs(t, gen, {"gen"});
    // The matrix is built while loading, so a mistake in its shape is reported at its key and not
    // during a render. Masses and text come from the same topology and so agree.
    const Topology topo = makeTopology(out.shape);
    out.masses = topo.masses;
    out.text = matrixText(topo);
  } catch (const GeneratorError& e) {
    const auto* at = t.get(e.key());
    fail(at ? posOf(*at) : out.pos, e.what());
  }
  return out;
}

PatchTable Reader::readTable(const toml::key& k, const toml::node& n) const {
  const std::string key(k.str());
  // Nine digits at most keep std::stol and the cast to int in range, since 999999999 is below
  // 2147483647. Anything else leaves 0 and is refused below. Leading zeros pass, so "01" is table
  // 1.
  const bool digits = !key.empty() && key.size() <= 9 && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  const long number = digits ? std::stol(key) : 0;
  if (number < 1) fail(posOf(k), fmt::format("expected a table number (a positive integer), found '{}'", shownText(key)));
  const auto& t = tableAt(n, fmt::format("table {}", number));
  PatchTable out;
  out.number = static_cast<int>(number);
  out.pos = posOf(k);
  out.values = generate(t, out.pos, fmt::format("table {}", number));
  // The values are already built here; what remains is to check them and to note the shape. A
  // ring's masses are found back from the count, which is their square: 16384 values give 128.
  try {
    const auto* gen = t.get("gen");
    const std::string name = gen != nullptr && gen->is_string() ? gen->value_or<std::string>("") : "";
    // Finite inputs can still overflow inside a generator, so the result is checked as well. The
    // second argument names what made the values, for the message.
    requireFinite(out.values, gen != nullptr && gen->is_string() ? name : "values");
    // The shape stays known, so that a picture can draw the network in it.
    if (name == "ring")
      out.shape = ShapeArgs{"ring", {{"masses", std::round(std::sqrt(static_cast<double>(out.values.size())))}}};
    else if (name != "trajectory" && !shapeKeys(name).empty())
      out.shape = readShapeArgs(t, name, {"gen", "value"});
  } catch (const GeneratorError& e) {
    fail(out.pos, e.what());
  }
  return out;
}

Instrument Reader::readInstrument(const toml::key& k, const toml::node& n) const {
  const std::string name(k.str());
  // Unlike a matrix name, an instrument name may not hold a '.'.
  const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (!ok) fail(posOf(k), fmt::format("expected an instrument name of letters, digits, '_' and '-', found '{}'", shownText(name)));
  const auto& t = tableAt(n, fmt::format("instrument '{}'", name));
  const std::string owner = fmt::format("instrument '{}'", name);
  checkKeys(t, {"code"}, owner);
  Instrument out;
  out.name = name;
  out.pos = posOf(k);
  const auto& codeNode = need(t, "code", out.pos, owner);
  out.code = text(codeNode, "code");
  // Needs the text of the patch as well: the decoded string alone cannot tell where its characters
  // stand in the file.
  out.codePos = mapStringLiteral(text_, posOf(codeNode), out.code);
  return out;
}

// The index counts from 1 and is the number that messages show for the note.
Note Reader::readNote(const toml::node& n, int index) const {
  const auto& t = tableAt(n, "[[note]]");
  const std::string owner = fmt::format("note {}", index);
  checkKeys(t, {"instr", "start", "dur", "p"}, owner);
  Note out;
  out.number = index;
  out.pos = posOf(n);
  const auto& instrNode = need(t, "instr", out.pos, owner);
  out.instrument = text(instrNode, "instr");
  out.instrPos = posOf(instrNode);
  const auto& startNode = need(t, "start", out.pos, owner);
  out.start = number(startNode, "start");
  if (out.start < 0 || out.start > 86400) fail(posOf(startNode), fmt::format("expected a start from 0 to 86400 seconds, found {}", out.start));
  const auto& durNode = need(t, "dur", out.pos, owner);
  out.duration = number(durNode, "dur");
  if (!(out.duration > 0) || out.duration > 86400)
    fail(posOf(durNode), fmt::format("expected a duration above 0 and at most 86400 seconds, found {}", out.duration));
  // These are the fields from p4 on: p = [0.5, 440] makes p4 0.5 and p5 440. Without 'p' the note
  // has none, and they read as 0.
  if (const auto* p = t.get("p")) out.fields = numbers(*p, "p");
  return out;
}

// [midi] maps channels to one instrument; [[midi]] entries map several.
void Reader::readMidi(const toml::node& n, Patch& p) const {
  if (const auto* arr = n.as_array()) {
    for (const auto& e : *arr) p.midi.push_back(readMidiMap(tableAt(e, "[[midi]]"), posOf(e)));
  } else {
    p.midi.push_back(readMidiMap(tableAt(n, "[midi]"), posOf(n)));
  }
  // Compares each entry with those before it, so the error falls on the later one and names the
  // earlier. Channels are stored from 0 and shown from 1.
  for (std::size_t i = 0; i < p.midi.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      for (std::size_t c = 0; c < 16; ++c)
        if (p.midi[i].channels[c] && p.midi[j].channels[c])
          fail(p.midi[i].pos, fmt::format("MIDI channel {} is mapped twice: it already plays '{}' (line {})", c + 1,
                                          p.midi[j].instrument, p.midi[j].pos.line));
}

MidiMap Reader::readMidiMap(const toml::table& t, SourcePos pos) const {
  checkKeys(t, {"instr", "channel", "release", "voices"}, "[midi]");
  MidiMap m;
  m.pos = pos;
  const auto& instrNode = need(t, "instr", pos, "[midi]");
  m.instrument = text(instrNode, "instr");
  m.instrPos = posOf(instrNode);
  auto channel = [&](const toml::node& c) {
    const auto ch = whole(c, "channel");
    if (ch < 1 || ch > 16) fail(posOf(c), fmt::format("expected a MIDI channel from 1 to 16, found {}", ch));
    // Channel 10 sets flag 9. Naming a channel twice in one list is harmless, since the flag is
    // merely set again.
    m.channels[static_cast<std::size_t>(ch - 1)] = true;
  };
  if (const auto* c = t.get("channel")) {
    if (const auto* list = c->as_array()) {
      // An empty list would leave an entry that no channel can play, whereas leaving 'channel' out
      // means all sixteen.
      if (list->empty()) fail(posOf(*c), "expected at least one MIDI channel in the list");
      for (const auto& e : *list) channel(e);
    } else {
      channel(*c);
    }
  } else {
    m.channels.fill(true);  // every channel
  }
  if (const auto* r = t.get("release")) {
    m.release = number(*r, "release");
    if (m.release < 0 || m.release > 600) fail(posOf(*r), fmt::format("expected a release from 0 to 600 seconds, found {}", m.release));
  }
  if (const auto* v = t.get("voices")) {
    const auto voices = whole(*v, "voices");
    if (voices < 1 || voices > 256) fail(posOf(*v), fmt::format("expected from 1 to 256 voices, found {}", voices));
    m.voices = static_cast<int>(voices);
  }
  return m;
}

// Controls are stored in the order of the file, so a position in params follows the order of the
// [[param]] entries.
void Reader::readParams(const toml::node& n, Patch& p) const {
  const auto* arr = n.as_array();
  if (arr == nullptr) fail(posOf(n), "expected controls as [[param]] entries");
  for (const auto& e : *arr) {
    const auto& t = tableAt(e, "[[param]]");
    const SourcePos pos = posOf(e);
    checkKeys(t, {"name", "min", "max", "default", "unit", "cc", "smooth"}, "[[param]]");
    // Tested before the entry is added, so exactly kMaxParams entries pass and the next one is
    // refused.
    if (static_cast<int>(p.params.size()) == kMaxParams)
      fail(pos, fmt::format("a patch declares at most {} [[param]] entries (a plug-in shows {} controls)", kMaxParams, kMaxParams));
    PatchParam q;
    q.pos = pos;
    const auto& nameNode = need(t, "name", pos, "[[param]]");
    q.name = text(nameNode, "name");
    if (q.name.empty() || q.name.size() > 32)
      fail(posOf(nameNode), fmt::format("expected a control name of 1 to 32 characters, found {} characters", q.name.size()));
    // findParam() returns the first match, so a second control of the same name could never be
    // reached by name. The new one is not in the list yet and cannot match itself.
    if (const int other = p.findParam(q.name); other >= 0)
      fail(posOf(nameNode), fmt::format("control '{}' is declared twice: it is already declared at line {}", q.name,
                                        p.params[static_cast<std::size_t>(other)].pos.line));
    const auto& minNode = need(t, "min", pos, "[[param]]");
    const auto& maxNode = need(t, "max", pos, "[[param]]");
    q.min = number(minNode, "min");
    q.max = number(maxNode, "max");
    // Equal ends are refused too, so a control's range is never zero wide.
    if (!(q.max > q.min)) fail(posOf(maxNode), fmt::format("expected max above min ({}), found {}", q.min, q.max));
    // Without 'default' the control starts at its minimum.
    q.def = q.min;
    if (const auto* d = t.get("default")) {
      q.def = number(*d, "default");
      if (q.def < q.min || q.def > q.max)
        fail(posOf(*d), fmt::format("expected a default from {} to {}, found {}", q.min, q.max, q.def));
    }
    if (const auto* u = t.get("unit")) q.unit = text(*u, "unit");
    if (const auto* c = t.get("cc")) {
      const auto cc = whole(*c, "cc");
      // MIDI keeps controller numbers 120 to 127 for channel mode messages, so they cannot drive a
      // control.
      if (cc < 0 || cc > 119) fail(posOf(*c), fmt::format("expected a MIDI controller from 0 to 119, found {}", cc));
      q.cc = static_cast<int>(cc);
    }
    if (const auto* sm = t.get("smooth")) {
      q.smooth = number(*sm, "smooth");
      if (q.smooth < 0 || q.smooth > 10) fail(posOf(*sm), fmt::format("expected a smoothing time from 0 to 10 seconds, found {}", q.smooth));
    }
    p.params.push_back(std::move(q));
  }
}

// The number of values a table asks for before it is built: its list, its
// size or its ring's masses squared; 0 when it shows only once built or the
// parameter is not a usable number (the generator then says so).
std::int64_t declaredSize(const toml::table& t) {
  // Unlike whole(), this never fails: a missing or unusable number counts as 0 and is left for
  // readTable() to report.
  const auto count = [&](std::string_view key) -> std::int64_t {
    const auto* n = t.get(key);
    if (n == nullptr) return 0;
    double v = 0;
    if (const auto* i = n->as_integer()) v = static_cast<double>(i->get());
    if (const auto* f = n->as_floating_point()) v = f->get();
    // The bounds are tested before the cast, which would be undefined for a double too large for
    // the integer.
    return v >= 1 && v <= 9.0e15 ? static_cast<std::int64_t>(v) : 0;
  };
  const auto* gen = t.get("gen");
  if (gen == nullptr) {
    const auto* values = t.get("values");
    return values != nullptr && values->is_array() ? static_cast<std::int64_t>(values->as_array()->size()) : 0;
  }
  // A 'gen' that is not a text reads as empty here, so it goes on to the size; generate() refuses
  // it later.
  if (gen->value_or<std::string>("") == "ring") {
    // The cap keeps the square in range: 2^31 squared is 2^62, which still fits 64 signed bits.
    const std::int64_t m = std::min<std::int64_t>(count("masses"), std::int64_t{1} << 31);
    return m * m;
  }
  // Files and shapes have no 'size', so they count as 0 here and are added once built.
  return count("size");
}

// [table.1] and [table.01] are two keys for one table: the first table in
// the file whose number an earlier one has is a mistake, naming the first
// of that number.  Sorted by number, so that many tables cost n log n.
void Reader::failOnTwiceDefined(const std::vector<PatchTable>& tables) const {
  std::vector<std::size_t> order(tables.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Equal numbers stay in file order through the index, so the first of a group is its earliest
  // definition. This relies on the tables already being sorted by position.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return tables[a].number != tables[b].number ? tables[a].number < tables[b].number : a < b;
  });
  std::optional<std::pair<std::size_t, std::size_t>> first;  // (again, defined first)
  for (std::size_t k = 1; k < order.size(); ++k) {
    // Only the second member of a group is considered, since later ones stand further on in the
    // file. With numbers 5, 3, 5, 3, 5 the order is 1, 3, 0, 2, 4: group 3 offers index 3, group 5
    // offers index 2, and the smaller one, 2, is reported against index 0.
    const bool opensGroup = k == 1 || tables[order[k - 2]].number != tables[order[k - 1]].number;
    if (tables[order[k]].number == tables[order[k - 1]].number && opensGroup && (!first || order[k] < first->first))
      first = std::pair{order[k], order[k - 1]};
  }
  if (first)
    fail(tables[first->first].pos, fmt::format("table {} is defined twice: it is already defined at line {}",
                                               tables[first->first].number, tables[first->second].pos.line));
}

// Runs once everything is read, so a note may name an instrument that is defined further down in
// the file.
void Reader::crossCheck(const Patch& p) const {
  for (const auto& m : p.midi)
    if (p.findInstrument(m.instrument) == nullptr)
      fail(m.instrPos, fmt::format("[midi] plays instrument '{}', which the patch does not define", shownText(m.instrument)));
  for (const auto& note : p.notes)
    if (p.findInstrument(note.instrument) == nullptr)
      fail(note.instrPos, fmt::format("note {} plays instrument '{}', which the patch does not define", note.number, shownText(note.instrument)));
  for (const auto& instr : p.instruments) {
    // A MIDI map counts as playing the instrument, so a patch for live playing needs no notes.
    const bool played = std::any_of(p.notes.begin(), p.notes.end(), [&](const Note& n) { return n.instrument == instr.name; }) ||
                        std::any_of(p.midi.begin(), p.midi.end(), [&](const MidiMap& m) { return m.instrument == instr.name; });
    if (!played) fail(instr.pos, fmt::format("instrument '{}' is played by no note: add a [[note]] with instr = \"{}\"", instr.name, instr.name));
  }
  // A duration alone is enough to render. No single entry is at fault here, so the error points at
  // the start of the patch.
  if (p.notes.empty() && p.midi.empty() && !p.options.duration) fail({1, 1}, "the patch has no [[note]] and no duration: nothing to render");
}

Patch Reader::read() {
  toml::table root;
  try {
    root = toml::parse(text_, name_);
  } catch (const toml::parse_error& e) {
    // The parser's own exception is turned into a PatchError, so callers handle one kind of error
    // for syntax and content alike.
    fail(posOf(e.source()), std::string(e.description()));
  }
  Patch p;
  p.file = file_;
  p.displayName = name_;
  // Must come before the tables are read, because readDataFile() resolves relative paths against
  // it.
  baseDir_ = p.baseDir();
  checkKeys(root, {"options", "table", "matrix", "instr", "note", "midi", "param"}, "the patch");
  if (const auto* o = root.get("options")) readOptions(*o, p);
  if (const auto* tables = root.get("table")) {
    // The sizes the tables ask for are added up before any is built, so a
    // small patch cannot ask for gigabytes; tables whose size shows only
    // once built (files, shapes) are counted as they come.
    std::int64_t asked = 0;
    // An entry that is not a table counts as 0 here; readTable() refuses it in the next loop.
    for (auto&& [k, v] : tableAt(*tables, "table")) {
      // One table past the largest size is its generator's mistake to report.
      asked += v.is_table() ? std::min(declaredSize(*v.as_table()), kMaxTableSize) : 0;
      if (asked > kMaxPatchTableValues) failOverBudget(posOf(k), std::string(k.str()), asked);
    }
    std::int64_t held = 0;
    for (auto&& [k, v] : tableAt(*tables, "table")) {
      p.tables.push_back(readTable(k, v));
      // Counts what was really built, so files and shapes are included. Checking after each table
      // means that at most one table goes past the limit before loading stops.
      held += static_cast<std::int64_t>(p.tables.back().values.size());
      if (held > kMaxPatchTableValues) failOverBudget(p.tables.back().pos, std::string(k.str()), held);
    }
    // The TOML library walks a table in the order of its keys, where "10" comes before "2".
    // Sorting by position restores the order of the file, which failOnTwiceDefined() needs.
    std::sort(p.tables.begin(), p.tables.end(), [](const PatchTable& a, const PatchTable& b) { return earlier(a.pos, b.pos); });
    failOnTwiceDefined(p.tables);
  }
  if (const auto* matrices = root.get("matrix"))
    for (auto&& [k, v] : tableAt(*matrices, "matrix")) p.matrices.push_back(readMatrix(k, v));
  if (const auto* instrs = root.get("instr")) {
    for (auto&& [k, v] : tableAt(*instrs, "instr")) p.instruments.push_back(readInstrument(k, v));
    std::sort(p.instruments.begin(), p.instruments.end(), [](const Instrument& a, const Instrument& b) { return earlier(a.pos, b.pos); });
    // Numbers are given after the sort, so they follow the order of the file from 1: the first
    // instrument written is 1 whatever its name.
    for (std::size_t i = 0; i < p.instruments.size(); ++i) p.instruments[i].number = static_cast<int>(i + 1);
  }
  if (const auto* notes = root.get("note")) {
    const auto* arr = notes->as_array();
    if (arr == nullptr) fail(posOf(*notes), "expected notes as [[note]] entries");
    int number = 0;
    // Notes are an array in TOML and so already stand in file order; they need no sort.
    for (const auto& n : *arr) p.notes.push_back(readNote(n, ++number));
  }
  if (const auto* m = root.get("midi")) readMidi(*m, p);
  if (const auto* q = root.get("param")) readParams(*q, p);
  crossCheck(p);
  // Moved only now, when no reader can add to the list any more.
  p.dataFiles = std::move(dataFiles_);
  return p;
}

}  // namespace

// The file is not opened here: it gives the folder for relative table paths and is stored in the
// patch, while displayName is what messages show.
Patch loadPatchText(std::string_view text, std::string displayName, const std::filesystem::path& file) {
  return Reader(text, std::move(displayName), file).read();
}

// The text read stays alive in body for the whole call, as the Reader's view of it requires.
Patch loadPatchFile(const std::filesystem::path& file) {
  std::string why;
  const auto body = readFile(file, &why);
  // There is no text to point into, so the error is placed at the first line and column.
  if (!body) throw PatchError(file.string(), {1, 1}, fmt::format("cannot read the patch file: {}", why));
  return loadPatchText(*body, file.string(), file);
}

}  // namespace plovex::render
