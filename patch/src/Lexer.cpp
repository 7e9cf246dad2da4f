/*
 * Splits statement code into tokens for the parser, each with the place of its first character.
 * One pass goes left to right; each step uses up at least one character or throws PatchError, so
 * the scan ends. Blanks and # comments give no token, but line ends do, and an End token closes
 * the list. Places come from a table with an entry per character of code, not from counting lines
 * here.
 */
#include <plovex/patch/Lexer.h>
#include <plovex/patch/PatchError.h>
#include <plovex/platform/ShownText.h>

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace plovex::render {
namespace {

// Compares ASCII ranges directly, so the locale has no effect and bytes outside ASCII are not part
// of a name.
bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Lives for a single tokenize call. It keeps views and a reference to the caller's code, places
// and file name, and run moves the tokens out.
class Scanner {
 public:
  Scanner(std::string_view code, std::span<const SourcePos> places, const std::string& file)
      : code_(code), places_(places), file_(file) {}

  std::vector<Token> run() {
    while (i_ < code_.size()) step();
    // A closing token lets a reader of the list stop by kind, even when the code is empty.
    tokens_.push_back({TokenKind::End, "", 0, at(code_.size())});
    return std::move(tokens_);
  }

 private:
  SourcePos at(std::size_t i) const {
    if (places_.empty()) return {1, 1};
    // The End token asks for the index one past the code; the limit gives it the last known place.
    // The test above keeps size() - 1 from wrapping round on an empty table.
    return places_[std::min(i, places_.size() - 1)];
  }
  [[noreturn]] void fail(std::size_t i, std::string what) const { throw PatchError(file_, at(i), std::move(what)); }
  void push(TokenKind k, std::size_t from, std::string text, double number = 0) {
    tokens_.push_back({k, std::move(text), number, at(from)});
  }

  // Reads one token or skips one piece. A comment stops before its newline, so the line still gets
  // its EndOfLine. A dot starts a number only when a digit follows: .5 is a number, a lone dot an
  // unexpected character.
  void step() {
    const char c = code_[i_];
    if (c == '\n') {
      push(TokenKind::EndOfLine, i_, "\n");
      ++i_;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++i_;
    } else if (c == '#') {
      while (i_ < code_.size() && code_[i_] != '\n') ++i_;
    } else if (nameStart(c)) {
      const std::size_t from = i_;
      while (i_ < code_.size() && nameChar(code_[i_])) ++i_;
      push(TokenKind::Name, from, std::string(code_.substr(from, i_ - from)));
    } else if (digit(c) || (c == '.' && i_ + 1 < code_.size() && digit(code_[i_ + 1]))) {
      number();
    } else if (c == '"') {
      text();
    } else {
      // The position moves on before the switch, so each case can push its token and return.
      const std::size_t from = i_++;
      switch (c) {
        case '(': push(TokenKind::LParen, from, "("); return;
        case ')': push(TokenKind::RParen, from, ")"); return;
        case ',': push(TokenKind::Comma, from, ","); return;
        case '=': push(TokenKind::Assign, from, "="); return;
        case '+': push(TokenKind::Plus, from, "+"); return;
        case '-': push(TokenKind::Minus, from, "-"); return;
        case '*': push(TokenKind::Star, from, "*"); return;
        case '/': push(TokenKind::Slash, from, "/"); return;
        default: break;
      }
      // char may be signed, and a byte from 0x80 up would then be negative; the cast makes the
      // comparison hold. Such a byte may be part of a longer character, so it is not shown.
      if (static_cast<unsigned char>(c) >= 0x80) fail(from, "unexpected character outside ASCII: statements use ASCII letters, digits and ( ) , = + - * /");
      fail(from, fmt::format("unexpected character '{}'", shownText(std::string_view(&c, 1))));
    }
  }

  // Finds the extent of the number first and converts it afterwards. A sign in front is a token of
  // its own, so -3 becomes Minus and then 3.
  void number() {
    const std::size_t from = i_;
    while (i_ < code_.size() && digit(code_[i_])) ++i_;
    if (i_ < code_.size() && code_[i_] == '.') {
      ++i_;
      while (i_ < code_.size() && digit(code_[i_])) ++i_;
    }
    if (i_ < code_.size() && (code_[i_] == 'e' || code_[i_] == 'E')) {
      // Looks ahead with j, so that on failure i_ still points at the e for the message.
      std::size_t j = i_ + 1;
      if (j < code_.size() && (code_[j] == '+' || code_[j] == '-')) ++j;
      if (j < code_.size() && digit(code_[j])) {
        i_ = j;
        while (i_ < code_.size() && digit(code_[i_])) ++i_;
      } else {
        fail(i_, "expected digits of the exponent after 'e'");
      }
    }
    // Refuses 2k here, which would otherwise split into the number 2 and the name k.
    if (i_ < code_.size() && nameChar(code_[i_])) fail(i_, fmt::format("unexpected '{}' right after a number", shownText(code_.substr(i_, 1))));
    const std::string_view s = code_.substr(from, i_ - from);
    double v = 0;
    // from_chars ignores the locale, so the decimal point is always a dot. It must use the whole
    // word and give a finite value; 1e400 is refused.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
      fail(from, fmt::format("the number '{}' is out of range", shownText(s)));
    push(TokenKind::Number, from, std::string(s), v);
  }

  // A backslash is an escape only before a quote or another backslash; before any other character
  // it stays in the text as written.
  void text() {
    const std::size_t from = i_++;
    std::string value;
    while (true) {
      // Reported at the opening quote, since the missing one has no place.
      if (i_ >= code_.size() || code_[i_] == '\n') fail(from, "expected the closing '\"' of this text on the same line");
      const char c = code_[i_];
      if (c == '"') break;
      if (c == '\\' && i_ + 1 < code_.size() && (code_[i_ + 1] == '"' || code_[i_ + 1] == '\\')) {
        value += code_[i_ + 1];
        i_ += 2;
        continue;
      }
      value += c;
      ++i_;
    }
    ++i_;
    push(TokenKind::Text, from, std::move(value));
  }

  std::string_view code_;
  std::span<const SourcePos> places_;
  const std::string& file_;
  std::size_t i_ = 0;
  std::vector<Token> tokens_;
};

}  // namespace

// Line end and end of code are put in words, because their token text is a newline and an empty
// string.
std::string describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::Name: return fmt::format("'{}'", shownText(t.text));
    case TokenKind::Number: return fmt::format("the number {}", shownText(t.text));
    case TokenKind::Text: return fmt::format("the text \"{}\"", shownText(t.text));
    case TokenKind::EndOfLine: return "the end of the line";
    case TokenKind::End: return "the end of the code";
    default: return fmt::format("'{}'", shownText(t.text));
  }
}

// The entries of codePos must run parallel to the characters of code, or messages point at the
// wrong place.
std::vector<Token> tokenize(std::string_view code, std::span<const SourcePos> codePos, const std::string& file) {
  return Scanner(code, codePos, file).run();
}

}  // namespace plovex::render
