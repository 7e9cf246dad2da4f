#pragma once
// A JACK server of the tests' own, on the dummy driver (no sound card), under
// a name no other test run uses; and a small JACK client that records one
// audio input and sends MIDI messages on frames of its own count.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plovex::live::test {

inline constexpr int kServerRate = 48000;

class JackServer {
 public:
  // Starts `jackd -n NAME -p 32 --no-realtime -d dummy -r 48000 -p period` under
  // the first name of plovex-test-0 ... plovex-test-7 that no running server
  // has, sets JACK_DEFAULT_SERVER for this process and its children, and
  // waits until a client can join.  up() says whether it came up.
  JackServer(const std::filesystem::path& log, int period);
  // Stops the server (SIGTERM, then SIGKILL), also after a failed test.
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool up() const { return up_; }
  const std::string& name() const { return name_; }
  void stop();

 private:
  void start(const std::string& name, const std::filesystem::path& log, int period);

  std::string name_;
  pid_t pid_ = -1;
  bool up_ = false;
};

struct TimedMessage {
  std::int64_t frame;  // counted from arm()
  std::uint8_t bytes[3];
};

class TestClient {
 public:
  // Joins the default server with audio inputs "in_1" ... "in_<inputs>", an
  // audio output "audio_out" that plays a sine, and a MIDI output "midi_out"; records at most maxFrames of each input and
  // sends the messages in the order of their frames.
  TestClient(const std::string& name, int inputs, std::size_t maxFrames, std::vector<TimedMessage> messages = {});
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool ok() const { return client_ != nullptr; }
  std::string port(const char* shortName) const;
  // Waits until `port` of another client exists (seconds); false on timeout.
  bool waitForPort(const std::string& port, double seconds) const;
  bool connect(const std::string& from, const std::string& to) const;
  // Whether `port` of any client has a connection.
  bool connected(const std::string& port) const;
  // From the next cycle on, frames are counted from 0, recorded and messages
  // sent.
  void arm() { armed_.store(true, std::memory_order_release); }
  // Frames counted since arm().
  std::int64_t frames() const { return counted_.load(std::memory_order_acquire); }
  // What input `i` (0-based) recorded since arm().
  std::vector<float> recording(int i = 0) const;

 private:
  static int process(jack_nframes_t n, void* self);

  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> ins_;
  jack_port_t* midiOut_ = nullptr;
  jack_port_t* audioOut_ = nullptr;  // a sine from its first cycle on
  std::uint64_t played_ = 0;
  std::vector<std::vector<float>> recorded_;
  std::atomic<std::size_t> filled_{0};
  std::vector<TimedMessage> messages_;
  std::size_t nextMessage_ = 0;
  std::atomic<bool> armed_{false};
  std::atomic<std::int64_t> counted_{0};
};

}  // namespace plovex::live::test
