// plovex play PATCH.toml [--midi FILE.mid] [--record-input FILE] [--connect PORT...] [--name NAME] [--view [PORT]] [-q]
//             [--flush-denormals]
//
// Plays a patch live as a JACK client: MIDI in, one audio output a channel.

#include "Commands.h"

#include <plovex/live/Player.h>
#include <plovex/render/Renderer.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::cli {
namespace {

// The initial values hold when an option is not given; for the strings without one, empty means
// absent. `viewPort` counts only when `view` is true, because 0 is itself a valid request, for any
// free port.
struct PlayArgs {
  std::string patch;
  std::string midi;
  std::string recordInput;
  std::vector<std::string> connect;
  std::string name = "plovex";
  std::string module;
  bool quiet = false;
  bool flushDenormals = false;
  int viewPort = 0;
  bool view = false;
};

constexpr std::string_view kUsage =
    "plovex play PATCH.toml [--midi FILE.mid] [--record-input FILE] [--connect PORT...] [--name NAME] [--view [PORT]] [-q] "
    "[--flush-denormals] [--module PATH]";

int usageError(const std::string& what) { return cli::usageError("play", kUsage, what); }

// Checks the arguments, copies them into a request and hands it to live::play, whose status
// becomes the exit status. A mistake found here returns before the player is called.
int runPlay(const CLI::App& sub, const PlayArgs& a, const GlobalOptions& global) {
  if (const auto status = extraArgumentError(sub, "play", kUsage)) return *status;
  if (a.patch.empty()) return usageError("expected a patch file");
  live::PlayRequest req;
  req.patch = a.patch;
  // Assigned only when given, so that without the option the request keeps its own initial value
  // and not an empty path.
  if (!a.midi.empty()) req.midi = a.midi;
  if (!a.recordInput.empty()) req.recordInput = a.recordInput;
  req.connect = a.connect;
  req.clientName = a.name;
  req.quiet = a.quiet;
  req.flushDenormals = a.flushDenormals;
  if (a.view) {
    // The port is read as an int, so that a number such as 70000 reaches this check and gets a
    // clear message; 65535 is the highest TCP port. Without --view the number is not looked at.
    if (a.viewPort < 0 || a.viewPort > 65535) return usageError(fmt::format("expected a port from 0 to 65535 after --view, found {}", a.viewPort));
    req.viewPort = a.viewPort;
  }
  // A --module written after "play" wins over the global one, and the default is used when both
  // are empty.
  req.module = chooseModule(global, a.module);
  return live::play(req, stderr);
}

}  // namespace

void addPlayCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus) {
  CLI::App* sub = app.add_subcommand("play", "Play a patch live as a JACK client: its [[note]] list, MIDI input or a MIDI file, audio in at in_1 ... in_N");
  // CLI11 writes through references to these fields during the parse, after this function has
  // returned. The copies of the pointer in the callbacks below keep them alive until then.
  auto args = std::make_shared<PlayArgs>();
  // Leftover words are kept for runPlay, which reports the first one with the usage line.
  sub->allow_extras();
  sub->add_option("patch", args->patch, "The patch file (TOML): its [[note]] list plays from the first period, a [midi] section answers to MIDI");
  sub->add_option("--midi", args->midi, "A standard MIDI file to play through the live input; play ends after its last note");
  sub->add_option("--record-input", args->recordInput,
                  "Keep what comes in at the patch's inputs (in_1 ... in_N) in this sound file: render --input of it gives "
                  "the played samples");
  // One --connect takes one or more ports, up to the next option. A patch file written straight
  // after the ports would be taken as another port, so it belongs before them.
  sub->add_option("--connect", args->connect,
                  "JACK ports to connect: audio inputs receive the outputs in turn, audio outputs feed the inputs in turn, "
                  "MIDI outputs feed the MIDI input")
      ->expected(1, -1);
  sub->add_option("--name", args->name, "The JACK client's name (default: plovex)");
  // The port may be left out, as expected(0, 1) allows. Its number cannot tell whether the option
  // was given, since 0 is also the initial value, so the function passed to each() records that in
  // `view`. A word straight after --view is read as the port.
  sub->add_option("--view", args->viewPort,
                  "Serve a live page of the networks on 127.0.0.1 (PORT, default any free one): its URL with a token is "
                  "printed; sliders for the patch's controllers, and pressing on a network reaches the touch opcode")
      ->expected(0, 1)
      ->default_str("0")
      ->each([args](const std::string&) { args->view = true; });
  sub->add_flag("-q,--quiet", args->quiet, "No diagnostic messages (errors and the summary are still printed)");
  sub->add_flag("--flush-denormals", args->flushDenormals, "Flush subnormal numbers to zero while notes run (x86 only)");
  sub->add_option("--module", args->module, "The module file to load (default: libscansyn.so beside plovex)");
  // `global` is held by reference and read when the callback runs, because a --module before the
  // subcommand is filled in by the same parse. A copy made here would still be empty.
  sub->callback([sub, args, &global, &exitStatus] { exitStatus = runPlay(*sub, *args, global); });
}

}  // namespace plovex::cli
