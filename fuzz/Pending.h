#pragma once
// Checks of the fuzz targets that wait for a fix in the renderer: each is
// switched on in the commit that makes the renderer pass it (the inputs
// that wait likewise live in fuzz/pending until then).

namespace plovex::fuzz {

// A table generator given finite parameters makes finite values or refuses.
inline constexpr bool kTablesAlwaysFinite = false;

}  // namespace plovex::fuzz
