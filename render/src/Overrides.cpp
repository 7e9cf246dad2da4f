/*
 * Replaces patch options with those of the request and words the effect for the summary.
 * applyOverrides runs first and returns the old options; overrideLines later sets them beside the
 * ones in force and works out how often each network with a constant rate updates.
 */
#include "Overrides.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace plovex::render {

PatchOptions applyOverrides(const RenderRequest& req, Patch& patch) {
  const PatchOptions before = patch.options;
  if (req.sampleRate) patch.options.sampleRate = *req.sampleRate;
  if (req.ksmps) patch.options.ksmps = *req.ksmps;
  if (req.duration) patch.options.duration = *req.duration;
  return before;
}

std::vector<std::string> overrideLines(const RenderRequest& req, const PatchOptions& before, const PreparedPatch& prepared) {
  std::vector<std::string> lines;
  // Without an override there is nothing to tell, so the networks' lines are left out as well.
  if (!req.sampleRate && !req.ksmps && !req.duration) return lines;
  const PatchOptions& o = prepared.patch.options;
  std::string said;
  const auto add = [&said](const std::string& part) { said += (said.empty() ? "" : ", ") + part; };
  if (req.sampleRate) add(fmt::format("sr {} (the patch: {})", o.sampleRate, before.sampleRate));
  if (req.ksmps) add(fmt::format("ksmps {} (the patch: {})", o.ksmps, before.ksmps));
  if (req.duration)
    add(before.duration ? fmt::format("duration {} s (the patch: {} s)", *o.duration, *before.duration)
                        : fmt::format("duration {} s (the patch: the end of its notes)", *o.duration));
  lines.push_back("options from the command line: " + said);
  for (const Program& prog : prepared.programs)
    for (const Operation& op : prog.ops) {
      // The size is tested before args[1] is touched. A rate that is not a constant is passed
      // over, as no single figure would hold for it.
      if ((op.opcode != "scanu" && op.opcode != "xscanu") || op.args.size() < 2 || op.args[1].kind != Operand::Kind::Constant)
        continue;
      const double rate = op.args[1].constant;
      // The module updates when its sample count reaches i_rate * sr.
      const double exact = rate * o.sampleRate;
      // A rate of 0.0005 s at 44100 Hz gives 22.05, so 23 samples, and the line adds "rounded up
      // from 22.05". Zero or negative rates count as 1 sample; 0 marks a product that is not
      // finite, which gets no line.
      const double samples = std::isfinite(exact) ? std::max(1.0, std::ceil(exact)) : 0.0;
      if (samples == 0) continue;
      lines.push_back(fmt::format("{}:{}:{}: {} of instr {}: i_rate {} s updates every {} sample{} at {} Hz ({:.6g} s, {:.4g} "
                                  "periods of {}){}",
                                  prepared.patch.displayName, op.pos.line, op.pos.column, op.opcode, prog.instrument, rate, samples,
                                  samples == 1 ? "" : "s", o.sampleRate, samples / o.sampleRate, samples / o.ksmps, o.ksmps,
                                  samples != exact ? fmt::format(", rounded up from {:.6g}", exact) : std::string()));
    }
  return lines;
}

}  // namespace plovex::render
