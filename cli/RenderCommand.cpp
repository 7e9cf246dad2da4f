// plovex render PATCH.toml -o OUT.wav [--sample-format F] [--midi FILE.mid] [--display DIR] [--view FILE.html] [-q]
//               [-v] [--strict] [--flush-denormals]
//
// The subcommand checks its own command line, so that every mistake in it
// ends with exit status 2 and a message saying what was expected.

#include "Commands.h"

#include <plovex/render/Renderer.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace plovex::cli {
namespace {

struct RenderArgs {
  std::string patch;
  std::string output;
  std::string format;
  std::string display;
  std::string view;
  std::string module;
  std::string midi;
  bool quiet = false;
  bool strict = false;
  bool verbose = false;
  bool flushDenormals = false;
};

constexpr std::string_view kUsage =
    "plovex render PATCH.toml -o OUT.wav [--sample-format float|double|pcm16|pcm24] "
    "[--midi FILE.mid] [--display DIR] [--view FILE.html] [-q] [-v] [--strict] [--flush-denormals] [--module PATH]";

int usageError(const std::string& what) { return cli::usageError("render", kUsage, what); }

int runRender(const CLI::App& sub, const RenderArgs& a, const GlobalOptions& global) {
  if (const auto status = extraArgumentError(sub, "render", kUsage)) return *status;
  if (a.patch.empty()) return usageError("expected a patch file");
  if (a.output.empty()) return usageError("expected an output file: -o OUT.wav");
  render::RenderRequest req;
  req.patch = a.patch;
  req.output = a.output;
  if (!a.format.empty()) {
    req.format = render::parseSampleFormat(a.format);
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
  return render::render(req, stderr);
}

}  // namespace

void addRenderCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus) {
  CLI::App* sub = app.add_subcommand("render", "Render a patch file to an audio file");
  auto args = std::make_shared<RenderArgs>();
  sub->allow_extras();
  sub->add_option("patch", args->patch, "The patch file (TOML)");
  sub->add_option("-o,--output", args->output, "The audio file to write (.wav, .flac, .aiff)");
  sub->add_option("--sample-format", args->format, "float (default), double, pcm16 or pcm24");
  sub->add_option("--midi", args->midi, "A standard MIDI file that plays the patch's [midi] instruments");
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
  sub->callback([sub, args, &global, &exitStatus] { exitStatus = runRender(*sub, *args, global); });
}

}  // namespace plovex::cli
