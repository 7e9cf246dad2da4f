#include <plovex/platform/ShownText.h>

#include <fmt/format.h>

namespace plovex {
namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, past U+10FFFF, cut short).
std::size_t utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t n = 0;
  char32_t cp = 0;
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) n = 2, cp = b & 0x1f;
  else if (b >= 0xe0 && b <= 0xef) n = 3, cp = b & 0x0f;
  else if (b >= 0xf0 && b <= 0xf4) n = 4, cp = b & 0x07;
  else return 0;
  if (text.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3f);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

std::string escapeOf(unsigned char b) {
  switch (b) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    default: return fmt::format("\\x{:02x}", b);
  }
}

std::string shown(std::string_view text, std::size_t length, bool lines) {
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (shown == length) {
      out += "…";
      break;
    }
    const std::size_t n = utf8Length(text, i);
    const auto b = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 ... U+009F) are encoded C2 80 ... C2 9F.
    const bool c1 = n == 2 && b == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
    if (lines && b == '\n') {
      out += '\n';
      i += 1;
    } else if (n == 0 || b < 0x20 || b == 0x7f) {
      out += escapeOf(b);
      i += 1;
    } else if (c1) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
    ++shown;
  }
  return out;
}

}  // namespace

std::string shownText(std::string_view text, std::size_t length) { return shown(text, length, false); }

std::string terminalLines(std::string_view text) { return shown(text, SIZE_MAX, true); }

std::string shownPath(const std::filesystem::path& path, std::size_t length) { return shownText(path.native(), length); }

}  // namespace plovex
