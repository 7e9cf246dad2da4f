/*
 * Maps each byte of a TOML string's value back to the place in the file where it was written. The
 * literal is found from its line and column and decoded again, noting a place for each byte put
 * into the value. That map is used only if the decoded value equals the one the caller expects;
 * otherwise every entry is the literal's own position. Lines and columns count from 1, and columns
 * count UTF-8 characters, not bytes, so offsets and positions must be converted with the helpers
 * here.
 */
#include "TomlText.h"

namespace plovex::render {
namespace {

// UTF-8 bytes after the first of a character have the form 10xxxxxx.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Walks the file text keeping the place of the current byte.
class Cursor {
 public:
  Cursor(std::string_view text, std::size_t at) : text_(text), at_(at), pos_(positionOf(text, at)) {}
  bool done() const { return at_ >= text_.size(); }
  // Gives '\0' past the end, so callers can look ahead without testing the length.
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  // substr throws for a start beyond the end; advance stops at the end, which keeps at_ in range.
  bool startsWith(std::string_view s) const { return text_.substr(at_, s.size()) == s; }
  SourcePos pos() const { return pos_; }
  void advance() {
    if (done()) return;
    if (text_[at_] == '\n') {
      ++pos_.line;
      pos_.column = 1;
    } else if (at_ + 1 >= text_.size() || !isContinuation(text_[at_ + 1])) {
      // Only the last byte of a character moves the column, so all bytes of one character report
      // the same place.
      ++pos_.column;
    }
    ++at_;
  }
  void skip(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) advance();
  }

 private:
  std::string_view text_;
  std::size_t at_;
  SourcePos pos_;
};

// Each byte after the first carries six bits: 0xE9 becomes the two bytes 0xC3 0xA9.
void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// places[i] belongs to value[i], which is why both grow only through put. readLiteral adds one
// more place at the end.
struct Mapped {
  std::string value;
  std::vector<SourcePos> places;
  void put(char c, SourcePos p) {
    value += c;
    places.push_back(p);
  }
};

// One escape sequence of a basic string; the cursor is on the backslash.
void readEscape(Cursor& c, Mapped& m, bool multiline) {
  const SourcePos at = c.pos();
  c.advance();
  const char e = c.peek();
  // A backslash before a line break drops the break and all white space up to the next text.
  // Nothing is put, so these bytes get no place.
  if (multiline && (e == ' ' || e == '\t' || e == '\r' || e == '\n')) {
    while (!c.done() && (c.peek() == ' ' || c.peek() == '\t' || c.peek() == '\r' || c.peek() == '\n')) c.advance();
    return;
  }
  c.advance();
  switch (e) {
    case 'b': m.put('\b', at); return;
    case 't': m.put('\t', at); return;
    case 'n': m.put('\n', at); return;
    case 'f': m.put('\f', at); return;
    case 'r': m.put('\r', at); return;
    case 'e': m.put('\x1b', at); return;
    case '"': m.put('"', at); return;
    case '\\': m.put('\\', at); return;
    case 'u':
    case 'U': {
      const int digits = e == 'u' ? 4 : 8;
      unsigned long cp = 0;
      for (int i = 0; i < digits && !c.done(); ++i, c.advance()) {
        const char h = c.peek();
        // Setting bit 0x20 folds capitals to small letters, so A and a both give 10.
        cp = cp * 16 + static_cast<unsigned long>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      std::string bytes;
      appendUtf8(bytes, cp);
      for (char b : bytes) m.put(b, at);
      return;
    }
    default: m.put(e, at); return;
  }
}

Mapped readLiteral(std::string_view text, std::size_t start) {
  Cursor c(text, start);
  Mapped m;
  const bool basic = c.peek() == '"';
  const char quote = basic ? '"' : '\'';
  const std::string triple(3, quote);
  const bool multiline = c.startsWith(triple);
  c.skip(multiline ? 3 : 1);
  // A line break right after the opening quotes is not part of the value.
  if (multiline) {
    if (c.startsWith("\r\n")) c.skip(2);
    else if (c.peek() == '\n') c.advance();
  }
  while (!c.done()) {
    if (multiline ? c.startsWith(triple) : c.peek() == quote) {
      if (!multiline) break;
      // Up to two quotes right before the closing three belong to the value.
      int extra = 0;
      while (extra < 2 && c.peek(3 + static_cast<std::size_t>(extra)) == quote) ++extra;
      // With five quotes in a row at the end, two go into the value and three close the string.
      for (int i = 0; i < extra; ++i) {
        m.put(quote, c.pos());
        c.advance();
      }
      break;
    }
    if (basic && c.peek() == '\\') {
      readEscape(c, m, multiline);
      continue;
    }
    // A single-line string ends at the line break even when no closing quote was found.
    if (!multiline && c.peek() == '\n') break;
    if (multiline && c.startsWith("\r\n")) {  // the parser gives a line break as one '\n'
      m.put('\n', c.pos());
      c.skip(2);
      continue;
    }
    m.put(c.peek(), c.pos());
    c.advance();
  }
  // The extra place is where reading stopped, normally the closing quote, so a position just past
  // the last byte can be looked up too.
  m.places.push_back(c.pos());
  return m;
}

}  // namespace

// A line past the end gives the text's size, and a column past the end of its line stops at the
// line break.
std::size_t offsetOf(std::string_view text, SourcePos pos) {
  std::size_t at = 0;
  for (int line = 1; line < pos.line; ++line) {
    const auto nl = text.find('\n', at);
    if (nl == std::string_view::npos) return text.size();
    at = nl + 1;
  }
  for (int col = 1; col < pos.column && at < text.size() && text[at] != '\n'; ++col) {
    ++at;
    while (at < text.size() && isContinuation(text[at])) ++at;
  }
  return at;
}

// Counts from the start of the text on each call, so the cost grows with the offset. Cursor calls
// it once and then keeps its position step by step.
SourcePos positionOf(std::string_view text, std::size_t offset) {
  SourcePos p{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else if (!isContinuation(text[i])) {
      ++p.column;
    }
  }
  return p;
}

std::vector<SourcePos> mapStringLiteral(std::string_view fileText, SourcePos pos, std::string_view expected) {
  const std::size_t start = offsetOf(fileText, pos);
  if (start < fileText.size() && (fileText[start] == '"' || fileText[start] == '\'')) {
    Mapped m = readLiteral(fileText, start);
    if (m.value == expected) return std::move(m.places);
  }
  // The same length as a real map, one entry per byte and one for the end, so callers can index
  // either alike.
  return std::vector<SourcePos>(expected.size() + 1, pos);
}

}  // namespace plovex::render
