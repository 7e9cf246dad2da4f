#pragma once
// Text that came from a file or a patch (a name, a word, a line) as a message
// may echo it to a terminal: control characters, the C1 range and bytes that
// are not UTF-8 become escapes (\n, \t, \x1b ...), so no escape sequence
// reaches the terminal, and the text is cut with "…" past a length a line
// can carry, so no file makes a message without bound.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace plovex {

// Characters (code points, escapes counted by what they show) kept before the "…".
inline constexpr std::size_t kShownTextLength = 120;

std::string shownText(std::string_view text, std::size_t length = kShownTextLength);
// A whole message as it goes to the terminal: escaped the same way, its line
// breaks kept and nothing cut (the echoed parts are cut where they are put
// in).  What every printed message passes through.
std::string terminalLines(std::string_view text);
// A path: escaped the same way, cut only past what a path may hold (a name
// the system gave cannot be longer; one from a patch string can).
inline constexpr std::size_t kShownPathLength = 4096;
std::string shownPath(const std::filesystem::path& path, std::size_t length = kShownPathLength);

}  // namespace plovex
