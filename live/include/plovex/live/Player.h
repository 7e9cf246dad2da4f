#pragma once
// `plovex play`: a patch played live as a JACK client, from MIDI input and
// optionally a MIDI file, until Ctrl-C, the end of the file's last note, or
// the server going away.  Exit status: 0 played without errors, 3 played
// with errors reported, 1 could not play or ended by a failure (no server,
// the server went away, the run aborted), 2 patch or command line wrong, or
// the view's port in use or not allowed.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plovex::live {

struct PlayRequest {
  std::filesystem::path patch;
  std::optional<std::filesystem::path> midi;  // played from the first period on; play ends after its last note
  std::vector<std::string> connect;           // ports to connect: audio inputs get our outputs, audio outputs feed our
                                              // inputs, MIDI outputs feed us
  // Keeps what came in at the patch's inputs, period by period, as a float
  // sound file: `plovex render --input` of it plays the same notes to the
  // same samples.
  std::optional<std::filesystem::path> recordInput;
  std::filesystem::path module;
  std::string clientName = "plovex";
  bool quiet = false;
  bool flushDenormals = false;
  // Serve the live page on 127.0.0.1 at this port (0: any free one).
  std::optional<int> viewPort;
  // Told the page's URL (with its token) once it is served.
  std::function<void(const std::string& url)> viewReady;
};

// Told at the start and the end of every process callback, on the audio
// thread (tests arm an allocation counter there).
class CycleObserver {
 public:
  virtual ~CycleObserver() = default;
  virtual void enter() = 0;
  virtual void leave() = 0;
};

// Plays until the end; `stop`, when given, ends the play once it is set
// (as Ctrl-C does).  Messages and the summary go to `err`.
int play(const PlayRequest& request, std::FILE* err, const std::atomic<bool>* stop = nullptr,
         CycleObserver* observer = nullptr);

}  // namespace plovex::live
