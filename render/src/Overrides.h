#pragma once
// `plovex render --sr/--ksmps/--duration`: the patch's options replaced from
// the command line, and what that does to its networks' update periods.

#include <plovex/perform/PreparedPatch.h>
#include <plovex/render/Renderer.h>

#include <string>
#include <vector>

namespace plovex::render {

// Puts the request's overrides into the patch's options; the options as the
// patch gave them are returned.
PatchOptions applyOverrides(const RenderRequest& req, Patch& patch);

// What changed, for the summary: one line naming each overridden option,
// then one per network with a literal i_rate: the samples between its
// updates at the rate rendered (max(1, ceil(i_rate * sr))), and in periods.
std::vector<std::string> overrideLines(const RenderRequest& req, const PatchOptions& before, const PreparedPatch& prepared);

}  // namespace plovex::render
