#pragma once
// The modes of a network read from the eigenvalues of its update.

#include "UpdateMap.h"

#include <plovex/analysis/Stability.h>

#include <vector>

namespace plovex::render::detail {

// Lowest first: by λ when the springs pull both ways alike and every mass has
// the same damping γ, by frequency otherwise.
std::vector<ModeFrequency> modesOf(const Spectrum& s, double gamma, double ups);

}  // namespace plovex::render::detail
