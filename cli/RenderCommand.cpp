// plovex render PATCH.toml -o OUT.wav [--sample-format F] [--midi FILE.mid] [--input FILE] [--display DIR] [--view FILE.html] [-q]
//               [-v] [--strict] [--flush-denormals]
//
// The subcommand checks its own command line, so that every mistake in it
// ends with exit status 2 and a message saying what was expected.

#include "Commands.h"

#include <plovex/render/Renderer.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

namespace plovex::cli {
namespace {

// Turns the words after `render` into a RenderRequest and hands it to the renderer, whose return
// value becomes the exit status. addRenderCommand binds the options to the fields of one shared
// RenderArgs; after parsing, the callback calls runRender, which checks the fields, copies them
// over and stops at the first mistake. Numeric options are held as text, so that runRender, not
// CLI11, judges them and words the error. An empty string counts as an option not given and leaves
// the request's default in place.
struct RenderArgs {
  std::string patch;
  std::string output;
  std::string format;
  std::string display;
  std::string view;
  std::string module;
  std::string midi;
  std::string input;
  std::string sampleRate;
  std::string ksmps;
  std::string duration;
  bool loudness = false;
  bool quiet = false;
  bool strict = false;
  bool verbose = false;
  bool flushDenormals = false;
};

constexpr std::string_view kUsage =
    "plovex render PATCH.toml -o OUT.wav [--sample-format float|double|pcm16|pcm24] "
    "[--midi FILE.mid] [--input FILE] [--sr N] [--ksmps N] [--duration S] [--loudness] [--display DIR] [--view FILE.html] [-q] [-v] [--strict] [--flush-denormals] [--module PATH]";

int usageError(const std::string& what) { return cli::usageError("render", kUsage, what); }

// Succeeds only if strtoll consumes the whole text: "48000" gives 48000, while "", "48k" and
// "44.1" give nullopt. Leading blanks and a sign are accepted, so "-5" is a number here and the
// caller has to check the range. A number too large for long long comes back clamped to its limit,
// which the callers' upper bounds then refuse.
std::optional<long long> wholeNumber(const std::string& text) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return v;
}

// Returns before render::render on any mistake, so a bad command line never starts a render. The
// patch and output checks come ahead of the option checks, so they win when several things are
// wrong.
int runRender(const CLI::App& sub, const RenderArgs& a, const GlobalOptions& global) {
  if (const auto status = extraArgumentError(sub, "render", kUsage)) return *status;
  if (a.patch.empty()) return usageError("expected a patch file");
  if (a.output.empty()) return usageError("expected an output file: -o OUT.wav");
  render::RenderRequest req;
  req.patch = a.patch;
  req.output = a.output;
  if (!a.format.empty()) {
    req.format = render::parseSampleFormat(a.format);
    // No format at all is legal only when the option was left out; a name that parses to nothing
    // is an error, not a fall back to the default.
    if (!req.format) return usageError(fmt::format("expected float, double, pcm16 or pcm24 after --sample-format, found '{}'", a.format));
  }
  if (!a.display.empty()) req.displayDir = a.display;
  if (!a.view.empty()) req.viewPage = a.view;
  req.quiet = a.quiet;
  req.strict = a.strict;
  req.verbose = a.verbose;
  req.flushDenormals = a.flushDenormals;
  req.module = chooseModule(global, a.module);
  if (!a.midi.empty()) req.midi = a.midi;
  if (!a.input.empty()) req.input = a.input;
  if (!a.sampleRate.empty()) {
    const auto v = wholeNumber(a.sampleRate);
    // The test for an empty result has to come first, since reading *v from an empty optional is
    // undefined.
    if (!v || *v < 1 || *v > 1000000) return usageError(fmt::format("expected a whole number from 1 to 1000000 after --sr, found '{}'", a.sampleRate));
    req.sampleRate = static_cast<double>(*v);
  }
  if (!a.ksmps.empty()) {
    const auto v = wholeNumber(a.ksmps);
    if (!v || *v < 1 || *v > 65536) return usageError(fmt::format("expected a whole number from 1 to 65536 after --ksmps, found '{}'", a.ksmps));
    // The bound of 65536 just checked makes this narrowing to int lossless.
    req.ksmps = static_cast<int>(*v);
  }
  if (!a.duration.empty()) {
    char* end = nullptr;
    const double d = std::strtod(a.duration.c_str(), &end);
    // Written as !(d > 0) because strtod also reads "nan", for which every comparison is false; d
    // <= 0 would let it through. "inf" is stopped by the upper bound, and "1.5" passes.
    if (end == a.duration.c_str() || *end != '\0' || !(d > 0) || d > 86400)
      return usageError(fmt::format("expected seconds above 0 and at most 86400 after --duration, found '{}'", a.duration));
    req.duration = d;
  }
  req.loudness = a.loudness;
  return render::render(req, stderr);
}

}  // namespace

// Only registers the subcommand; nothing is checked or rendered until the command line is parsed.
// `global` and `exitStatus` are kept by reference, so both must outlive that parse.
void addRenderCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus) {
  CLI::App* sub = app.add_subcommand("render", "Render a patch file to an audio file");
  auto args = std::make_shared<RenderArgs>();
  // Surplus words are left for extraArgumentError in runRender to report; without this CLI11 would
  // raise its own error for them.
  sub->allow_extras();
  sub->add_option("patch", args->patch, "The patch file (TOML)");
  sub->add_option("-o,--output", args->output, "The audio file to write (.wav, .flac, .aiff)");
  sub->add_option("--sample-format", args->format, "float (default), double, pcm16 or pcm24");
  sub->add_option("--midi", args->midi, "A standard MIDI file that plays the patch's [midi] instruments");
  sub->add_option("--input", args->input,
                  "A sound file that comes in as the patch's inputs (in(1), ...), converted to the patch's rate if it has "
                  "another; its channels must match [options] inputs");
  sub->add_option("--sr", args->sampleRate, "The sample rate to render at, in place of the patch's sr");
  sub->add_option("--ksmps", args->ksmps, "Samples per control period, in place of the patch's ksmps");
  sub->add_option("--duration", args->duration, "Seconds to render, in place of the patch's duration");
  sub->add_flag("--loudness", args->loudness, "Add the integrated loudness (EBU R128, LUFS) to the summary");
  sub->add_option("--display", args->display, "Folder for pictures of the networks' graphs");
  sub->add_option("--view", args->view,
                  "A page (HTML, needing no network) showing each network moving in its own shape in step with the "
                  "audio file, which it names beside it");
  sub->add_flag("-q,--quiet", args->quiet, "No diagnostic messages (errors are still printed)");
  sub->add_flag("-v,--verbose", args->verbose, "Every report line: none folded");
  sub->add_flag("--strict", args->strict,
                "Warnings are failures: a warning at load renders nothing (exit 2), one while rendering exits 3");
  sub->add_flag("--flush-denormals", args->flushDenormals,
                "Flush subnormal numbers to zero while notes run (x86 only; off by default; changes values below "
                "2.2e-308)");
  sub->add_option("--module", args->module, "The module file to load (default: libscansyn.so beside plovex)");
  // Capturing `args` by value keeps the RenderArgs alive: the options write into its fields after
  // this function has returned.
  sub->callback([sub, args, &global, &exitStatus] { exitStatus = runRender(*sub, *args, global); });
}

}  // namespace plovex::cli
