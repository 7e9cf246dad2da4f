/*
 * Runs a private jackd for the live tests and gives them a JACK client that plays a sine, records
 * its inputs and sends timed MIDI. JackServer's constructor tries its names until one start
 * succeeds, and that start makes the server the default one which a TestClient created afterwards
 * joins. TestClient does its set-up on the test's thread, while process runs on JACK's own. The
 * two meet through atomics: arm() opens the recording, and the filled and counted frames tell the
 * test how far it has come.
 */
#include "JackFixture.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plovex::live::test {
namespace {

void quiet(const char*) {}

// Joins the named server with a throwaway client. JackNoStartServer keeps the probe from launching
// a server itself, which would make every name seem to answer.
bool serverAnswers(const std::string& name) {
  jack_status_t status{};
  jack_client_t* c = jack_client_open("plovex-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                      name.c_str());
  if (c == nullptr) return false;
  jack_client_close(c);
  return true;
}

}  // namespace

// JACK keeps its servers in a registry of 8 places and frees the place of
// a server that died only when a server of the same name starts again, so
// the tests use a few fixed names, and the first that starts is taken (one
// in use by a running test is refused by jackd, which then exits).
constexpr int kNames = 8;

JackServer::JackServer(const std::filesystem::path& log, int period) {
  // Probing a name that no server holds fails as a matter of routine, so JACK's messages about it
  // are silenced.
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);
  ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  for (int i = 0; i < kNames && !up_; ++i) start("plovex-test-" + std::to_string(i), log, period);
}

void JackServer::start(const std::string& name, const std::filesystem::path& log, int period) {
  // The strings are made before the fork and argv points into them, so they must live until
  // execvp; the child itself then makes nothing but system calls.
  const std::string periodText = std::to_string(period), rateText = std::to_string(kServerRate), logText = log.string();
  // At most 32 ports (-p before -d): the server's shared memory is then
  // about 40 MB instead of 107, which a container's /dev/shm holds.
  std::vector<const char*> argv{"jackd", "-n", name.c_str(), "-p", "32", "--no-realtime", "-d", "dummy",
                                "-r", rateText.c_str(), "-p", periodText.c_str(), nullptr};
  if (serverAnswers(name)) return;  // another test's
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server goes with the test process, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect sends no signal any more; the changed parent id
    // shows that case.
    if (::getppid() != parent) ::_exit(127);
    const int fd = ::open(logText.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execvp("jackd", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  if (pid < 0) return;
  // Start-up takes a moment, more on a loaded machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    // Looked at before the probe, because once our child has exited, an answer under this name
    // comes from another server.
    if (::waitpid(pid, &st, WNOHANG) == pid) return;  // refused: the name is taken
    if (serverAnswers(name)) {
      // Set on success alone, so after a failed start stop() finds no process to end.
      pid_ = pid;
      name_ = name;
      up_ = true;
      ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

void JackServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives the server about 5 s (50 waits of 100 ms) to leave after SIGTERM. waitpid also reaps it,
  // and pid_ = -1 then makes a second call, such as the destructor's, do nothing.
  for (int i = 0; i < 50; ++i) {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

JackServer::~JackServer() { stop(); }

// The recording buffers get their full size here, so process never allocates on JACK's thread. The
// callback is set before jack_activate, after which it may run at once. If a port or the
// activation fails, the client is closed and client_ is null again, which ok() reports.
TestClient::TestClient(const std::string& name, int inputs, std::size_t maxFrames, std::vector<TimedMessage> messages)
    : recorded_(static_cast<std::size_t>(inputs), std::vector<float>(maxFrames, 0.0f)), messages_(std::move(messages)) {
  // process walks the messages once with a single index, so they must be in order; the stable sort
  // keeps messages on one frame as the caller listed them.
  std::stable_sort(messages_.begin(), messages_.end(), [](const TimedMessage& a, const TimedMessage& b) { return a.frame < b.frame; });
  jack_status_t status{};
  client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (client_ == nullptr) return;
  bool ports = true;
  for (int i = 0; i < inputs; ++i) {
    ins_.push_back(jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    ports = ports && ins_.back() != nullptr;
  }
  midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  audioOut_ = jack_port_register(client_, "audio_out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  ports = ports && audioOut_ != nullptr;
  jack_set_process_callback(client_, process, this);
  if (!ports || midiOut_ == nullptr || jack_activate(client_) != 0) {
    jack_client_close(client_);
    client_ = nullptr;
  }
}

TestClient::~TestClient() {
  if (client_ != nullptr) {
    // Ends the callbacks before the members they use are destroyed.
    jack_deactivate(client_);
    jack_client_close(client_);
  }
}

// Asks JACK for the client's name, since the server may have changed the requested one to make it
// unique. Needs ok().
std::string TestClient::port(const char* shortName) const { return std::string(jack_get_client_name(client_)) + ":" + shortName; }

bool TestClient::waitForPort(const std::string& port, double seconds) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (jack_port_by_name(client_, port.c_str()) != nullptr) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool TestClient::connect(const std::string& from, const std::string& to) const {
  const int rc = jack_connect(client_, from.c_str(), to.c_str());
  // An existing connection counts as success.
  return rc == 0 || rc == EEXIST;
}

bool TestClient::connected(const std::string& port) const {
  jack_port_t* p = jack_port_by_name(client_, port.c_str());
  return p != nullptr && jack_port_connected(p) > 0;
}

// The acquire pairs with the release in process, so the first n frames are complete. Later cycles
// write behind them, and the copy can be taken while recording goes on.
std::vector<float> TestClient::recording(int i) const {
  const std::size_t n = filled_.load(std::memory_order_acquire);
  const auto& r = recorded_[static_cast<std::size_t>(i)];
  return {r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n)};
}

int TestClient::process(jack_nframes_t n, void* self) {
  auto& c = *static_cast<TestClient*>(self);
  void* out = jack_port_get_buffer(c.midiOut_, n);
  // A MIDI output buffer must be cleared in each cycle, also when nothing is sent, before events
  // are written to it.
  jack_midi_clear_buffer(out);
  auto* audio = static_cast<float*>(jack_port_get_buffer(c.audioOut_, n));
  for (jack_nframes_t i = 0; i < n; ++i, ++c.played_) audio[i] = static_cast<float>(0.3 * std::sin(0.013 * static_cast<double>(c.played_)));
  if (c.armed_.load(std::memory_order_acquire)) {
    const std::size_t at = c.filled_.load(std::memory_order_relaxed);
    // Stops at the end of the buffers: with room for 1000 frames and cycles of 256, the fourth
    // takes 232 and later ones 0, while counting and messages go on.
    const std::size_t take = std::min<std::size_t>(n, c.recorded_[0].size() - at);
    for (std::size_t i = 0; i < c.ins_.size(); ++i) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(c.ins_[i], n));
      std::copy(in, in + take, c.recorded_[i].begin() + static_cast<std::ptrdiff_t>(at));
    }
    c.filled_.store(at + take, std::memory_order_release);
    const std::int64_t start = c.counted_.load(std::memory_order_relaxed);
    // Sends what falls before the end of this cycle: with start 512 and n 256, a message on frame
    // 600 goes out at offset 88. A negative frame is sent at offset 0 of the first armed cycle.
    for (; c.nextMessage_ < c.messages_.size() && c.messages_[c.nextMessage_].frame < start + n; ++c.nextMessage_) {
      const TimedMessage& m = c.messages_[c.nextMessage_];
      const auto offset = static_cast<jack_nframes_t>(std::max<std::int64_t>(0, m.frame - start));
      jack_midi_event_write(out, offset, m.bytes, (m.bytes[0] & 0xf0) == 0xd0 ? 2 : 3);
    }
    // Stored last, so a test that sees a count from frames() also finds those frames in
    // recording(), up to the buffers' size.
    c.counted_.store(start + n, std::memory_order_release);
  }
  return 0;
}

}  // namespace plovex::live::test
