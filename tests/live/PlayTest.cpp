// plovex play against a real JACK server on the dummy driver, which each
// test starts and stops itself: a MIDI file played live equals its offline
// render bit for bit; live notes and a controller move the sound as the
// patch says, with nothing allocated in the process callback; bad input and
// the ends of a play (Ctrl-C, the server going away) are clear.

#include "JackFixture.h"
#include "LivePatches.h"
#include "MidiWriter.h"

#include "../render/EndToEndSupport.h"
#include "../support/AllocationCounter.h"
#include "../support/Harness.h"

#include <plovex/live/Player.h>

#include <fmt/format.h>
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plovex::live::test {
namespace {

using ::testing::HasSubstr;

// A comfortable period: 43 ms.  The server and its clients run without
// real-time scheduling here, so on a loaded machine a shorter period sees
// clients that the scheduler did not run in time (the server's log then
// says "client ... was not finished").
constexpr int kPeriod = 2048;
constexpr int kKsmps = 32;

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

class Play : public render::test::EndToEnd {
 protected:
  void SetUp() override {
    server_.emplace(dir / "jackd.log", kPeriod);
    if (!server_->up()) FAIL() << "the JACK server did not start: " << readAll(dir / "jackd.log");
  }

  std::optional<JackServer> server_;
};

std::size_t firstSound(const std::vector<float>& s) {
  return static_cast<std::size_t>(std::find_if(s.begin(), s.end(), [](float v) { return v != 0.0f; }) - s.begin());
}

// The live recording holds the offline render's samples from its first
// sound on (a float file: exact); the frame of the live recording after them.
std::size_t sameFromTheFirstSound(const std::vector<float>& live, const render::test::Audio& offline) {
  std::vector<float> want(offline.samples.begin(), offline.samples.end());
  const std::size_t a = firstSound(live), b = firstSound(want);
  EXPECT_LT(b, want.size());
  if (b >= want.size() || a + (want.size() - b) > live.size()) {
    ADD_FAILURE() << "the recording ends early";
    return live.size();
  }
  const auto diff = std::mismatch(want.begin() + static_cast<std::ptrdiff_t>(b), want.end(), live.begin() + static_cast<std::ptrdiff_t>(a));
  EXPECT_TRUE(diff.first == want.end()) << "first difference " << (diff.first - want.begin()) - static_cast<std::ptrdiff_t>(b)
                                        << " frames after the first sound";
  return a + want.size() - b;
}

TEST_F(Play, MidiFilePlayedLiveEqualsItsRender) {
  const auto patch = write("p.toml", ringTables(kServerRate, kKsmps) + midiSection(0.25, 8) + kStrikeInstrument);
  const auto mid = dir / "tune.mid";
  ASSERT_TRUE(writeSmf(mid, 1, 96,
                       {tempo(0, 0, 500000), noteOn(1, 48, 1, 60, 127), noteOn(1, 96, 1, 67, 90), controller(1, 120, 1, 74, 100),
                        noteOff(1, 144, 1, 60), noteOff(1, 192, 1, 67)}));
  const auto rendered = render(patch, dir / "tune.wav", "--midi '" + mid.string() + "'");
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const auto offline = read(dir / "tune.wav");
  ASSERT_TRUE(offline.ok);

  TestClient rec("rec", 1, 10 * kServerRate);
  ASSERT_TRUE(rec.ok());
  rec.arm();
  const auto played = run("play '" + patch.string() + "' --midi '" + mid.string() + "' --connect " + rec.port("in_1") +
                              " --module '" PLOVEX_MODULE_PATH "'",
                          "timeout 60 ");
  ASSERT_EQ(played.status, 0) << played.err;
  EXPECT_THAT(played.err, HasSubstr("the MIDI file has been played: 0 xruns"));

  const std::vector<float> live = rec.recording();
  const std::size_t end = sameFromTheFirstSound(live, offline);
  // Silence once the last note has ended.
  EXPECT_TRUE(std::all_of(live.begin() + static_cast<std::ptrdiff_t>(end), live.end(), [](float v) { return v == 0.0f; }));
}

// A network whose force is the audio that comes in, heard with it.
const char* kInputInstrument = R"(
[instr.fx]
code = """
ain = in(1)
scanu(-3, 0.002, 1, 2, 4, 5, 6, 1, 1, 2, 2, 0.5, 0.5, 0, 0, ain * 0.05, 0, 1)
asig = scans(0.5, 220, 7, 1, 4)
aenv = linsegr(0, 0.01, 1, 0.05, 0)
out(asig * aenv + ain * 0.1)
"""
[[note]]
instr = "fx"
start = 0.1
dur = 0.5
)";

// A patch of listed notes only plays them from the first period and ends
// when they have; what came in at its input, recorded, renders offline to
// the very samples that were played.
TEST_F(Play, AScoreWithAnInputPlaysLiveAndItsRecordedInputRendersTheSameSamples) {
  std::string tables = ringTables(kServerRate, kKsmps);
  tables.insert(tables.find("channels = 1") + 13, "inputs = 1\n");
  const auto patch = write("p.toml", tables + kInputInstrument);
  TestClient rec("rec", 1, 10 * kServerRate);
  ASSERT_TRUE(rec.ok());
  rec.arm();
  const auto kept = dir / "in.wav";
  const auto played = run("play '" + patch.string() + "' --record-input '" + kept.string() + "' --connect " + rec.port("in_1") + " " +
                              rec.port("audio_out") + " --module '" PLOVEX_MODULE_PATH "'",
                          "timeout 60 ");
  ASSERT_EQ(played.status, 0) << played.err;
  EXPECT_THAT(played.err, HasSubstr("the score has been played: 0 xruns"));
  EXPECT_THAT(played.err, HasSubstr("input recorded to"));
  const auto input = read(kept);
  ASSERT_TRUE(input.ok);
  EXPECT_EQ(input.channels, 1);
  EXPECT_EQ(input.sampleRate, kServerRate);
  float inPeak = 0;
  for (double v : input.samples) inPeak = std::max(inPeak, static_cast<float>(std::fabs(v)));
  EXPECT_GT(inPeak, 0.2f) << "the sine came in";

  const auto rendered = render(patch, dir / "out.wav", "--input '" + kept.string() + "'");
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const auto offline = read(dir / "out.wav");
  ASSERT_EQ(offline.frames(), input.frames());
  sameFromTheFirstSound(rec.recording(), offline);
}

// Counts the heap allocations inside every process callback.
class CountingObserver final : public CycleObserver {
 public:
  void enter() override { plovex::test::detail::armAllocationCounter(); }
  void leave() override { allocations.fetch_add(plovex::test::detail::disarmAllocationCounter()); }
  std::atomic<long> allocations{0};
};

// What a play printed into the temporary file `err`, which it closes.
std::string readBack(std::FILE* err) {
  std::rewind(err);
  std::string printed;
  for (int ch; (ch = std::fgetc(err)) != EOF;) printed.push_back(static_cast<char>(ch));
  std::fclose(err);
  return printed;
}

float peakOf(const std::vector<float>& s, std::size_t from, std::size_t to) {
  float p = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

TEST_F(Play, LiveNotesAndAControllerMoveTheSoundWithoutAllocating) {
  // Left: a sine on channel 2 whose level controller 7 sets between 0.25
  // and 1.  Right: struck networks on channel 1 and a sound file on channel
  // 3, all set up on the audio thread.
  std::string text = ringTables(kServerRate, kKsmps);
  text.replace(text.find("channels = 1"), 12, "channels = 2");
  text += R"(
[[midi]]
channel = 1
instr = "strike"
release = 0.1
[[midi]]
channel = 2
instr = "tone"
release = 0.1
[instr.strike]
code = """
kstiff = midicc(1, 74, 1, 3)
scanu(-3, 0.002, 1, 2, 4, 5, 6, 1, kstiff, 2, 2, 0.3, 0.7, 0, 0, 0, 0, p8)
asig = scans(p5 * 0.5, p4, 7, p8, 4)
out(0, asig)
"""
[[midi]]
channel = 3
instr = "sample"
release = 0.1
[instr.sample]
code = """
asig = soundin("s.wav")
out(0, asig * p5)
"""
[instr.tone]
code = """
klevel = midicc(2, 7, 0.25, 1)
atone = oscil(klevel * p5, p4)
out(atone, 0)
"""
)";
  const auto patch = write("p.toml", text);
  writeWav(dir / "s.wav", kServerRate, 1, std::vector<double>(kServerRate, 0.25));
  const std::vector<TimedMessage> messages{{4800, {0x92, 60, 127}}, {43200, {0x82, 60, 0}},
      {4800, {0x91, 69, 127}}, {4800, {0x90, 60, 100}},  {24000, {0xb1, 7, 127}}, {24000, {0x90, 64, 127}},
      {24000, {0xb0, 74, 127}}, {43200, {0x81, 69, 0}}, {43200, {0x80, 60, 0}},  {43200, {0x80, 64, 0}}};
  TestClient rec("rec", 2, 10 * kServerRate, messages);
  ASSERT_TRUE(rec.ok());

  PlayRequest req;
  req.patch = patch;
  req.module = PLOVEX_MODULE_PATH;
  req.clientName = "plovex-live";
  req.connect = {rec.port("in_1"), rec.port("in_2"), rec.port("midi_out")};
  std::atomic<bool> stop{false};
  CountingObserver observer;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  int status = -1;
  std::thread player([&] { status = play(req, err, &stop, &observer); });
  ASSERT_TRUE(rec.waitForPort("plovex-live:midi_in", 30));
  // play connects the ports itself; give it a moment before counting frames.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!rec.connected("plovex-live:midi_in") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rec.arm();
  while (rec.frames() < 60000 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  player.join();
  const std::string printed = readBack(err);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_THAT(printed, HasSubstr(": 0 xruns")) << printed;

  const auto left = rec.recording(0), right = rec.recording(1);
  ASSERT_GE(left.size(), 60000u);
  const std::size_t slack = 2 * kPeriod;  // a message reaches the sound within two periods
  EXPECT_EQ(peakOf(left, 0, 4800), 0.0f);
  EXPECT_NEAR(peakOf(left, 4800 + slack, 24000), 0.25f, 1e-3);
  EXPECT_NEAR(peakOf(left, 24000 + slack, 43200), 1.0f, 1e-3);
  EXPECT_EQ(peakOf(left, 43200 + 4800 + slack, left.size()), 0.0f);
  EXPECT_EQ(peakOf(right, 0, 4800), 0.0f);
  EXPECT_GT(peakOf(right, 4800 + slack, 24000), 0.01f);
  EXPECT_EQ(peakOf(right, 43200 + 4800 + slack, right.size()), 0.0f);
  if (plovex::test::AllocationGuard::available()) {
    EXPECT_EQ(observer.allocations.load(), 0);
  }
}

// Runs `plovex ARGS` in the background with its stderr in `errFile`.
pid_t spawnPlovex(const std::string& args, const std::filesystem::path& errFile) {
  const std::string cmd = "exec '" PLOVEX_BIN "' " + args + " --module '" PLOVEX_MODULE_PATH "' 2> '" + errFile.string() + "'";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The exit status of `pid`, or -1 when it has not ended within 20 s (it is then killed).
int waitFor(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

struct EndCase {
  const char* name;
  bool stopServer;  // else Ctrl-C
  int status;
  const char* summary;
};

class PlayEnds : public Play, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PlayEnds, CleanlyWithASummary) {
  const EndCase& c = GetParam();
  const auto patch = write("p.toml", ringTables(kServerRate, kKsmps) + midiSection(0.25, 4) + kStrikeInstrument);
  TestClient look("look", 1, 16);
  ASSERT_TRUE(look.ok());
  const pid_t pid = spawnPlovex("play '" + patch.string() + "' --name plovex-ends", dir / "err.txt");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(look.waitForPort("plovex-ends:out_1", 30)) << readAll(dir / "err.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (c.stopServer)
    server_->stop();
  else
    ::kill(pid, SIGINT);
  EXPECT_EQ(waitFor(pid), c.status) << readAll(dir / "err.txt");
  EXPECT_THAT(readAll(dir / "err.txt"), HasSubstr(c.summary));
}

INSTANTIATE_TEST_SUITE_P(Ways, PlayEnds,
                         ::testing::Values(EndCase{"ctrl_c", false, 0, "(2048 frames a period, ksmps 32), stopped: "},
                                           EndCase{"server_gone", true, 1, "the JACK server went away"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadPlay {
  const char* name;
  bool midiSection;
  const char* midiFile;   // written as the --midi file; nullptr: no --midi
  const char* shellPrefix;
  int status;
  const char* message;
  const char* extra = "";  // more of the command line
};

class PlayRefuses : public render::test::EndToEnd, public ::testing::WithParamInterface<BadPlay> {};

TEST_P(PlayRefuses, WithAClearMessage) {
  const BadPlay& c = GetParam();
  std::string text = ringTables(kServerRate, kKsmps) + kStrikeInstrument;
  text += c.midiSection ? midiSection(0.1, 4) : "[[note]]\ninstr = \"strike\"\nstart = 0\ndur = 0.1\np = [220, 1, 60, 1, 1]\n";
  const auto patch = write("p.toml", text);
  std::string args = "play '" + patch.string() + "'";
  if (c.midiFile != nullptr) args += " --midi '" + write("in.mid", c.midiFile).string() + "'";
  const auto r = run(args + c.extra + " --module '" PLOVEX_MODULE_PATH "'", c.shellPrefix);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_THAT(r.err, HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PlayRefuses,
    ::testing::Values(BadPlay{"no_midi_section_for_the_file", false, "MThd but not really", "", 2,
                              "the patch has no [midi] section, so no instrument would play the notes of"},
                      BadPlay{"not_midi", true, "MThd but not really", "", 2, "not a standard MIDI file"},
                      BadPlay{"no_server", true, nullptr, "JACK_DEFAULT_SERVER=plovex-nobody-here JACK_NO_START_SERVER=1 ", 1,
                              "no JACK server is running"},
                      BadPlay{"view_port_out_of_range", true, nullptr, "", 2, "expected a port from 0 to 65535 after --view, found 70000",
                              " --view 70000"}),
    [](const auto& info) { return std::string(info.param.name); });


// The live page of `plovex play --view`: a tone whose level controller 7
// sets (left) and one as loud as the touch pressure (right), beside a ring
// that the page shows.
std::string viewPatch() {
  std::string text = ringTables(kServerRate, kKsmps);
  text.replace(text.find("channels = 1"), 12, "channels = 2");
  return text + R"(
[midi]
channel = 1
instr = "tone"
[instr.tone]
code = """
klevel = midicc(1, 7, 0.25, 1)
kplace, kpress = touch()
scanu(-3, 0.002, 1, 2, 4, 5, 6, 1, 1, 2, 2, 0.3, 0.7, 0, 0, 0, 0, 1)
atone = oscil(klevel * 0.5, 440)
apress = oscil(kpress * 0.5, 330)
out(atone, apress)
"""
[[note]]
instr = "tone"
start = 0
dur = 60
)";
}

// The port and the token of a view URL http://127.0.0.1:PORT/?token=TOKEN.
std::pair<int, std::string> portAndToken(const std::string& url) {
  const auto colon = url.rfind(':'), slash = url.find('/', colon);
  return {std::stoi(url.substr(colon + 1, slash - colon - 1)), url.substr(url.find("token=") + 6)};
}

TEST_F(Play, TheLivePageStreamsRefusesStrangersAndItsSliderAndTouchMoveTheSound) {
  const auto patch = write("view.toml", viewPatch());
  TestClient rec("rec", 2, 20 * kServerRate);
  ASSERT_TRUE(rec.ok());
  PlayRequest req;
  req.patch = patch;
  req.module = PLOVEX_MODULE_PATH;
  req.clientName = "plovex-view";
  req.connect = {rec.port("in_1"), rec.port("in_2")};
  req.viewPort = 0;
  std::mutex lock;
  std::string url;
  req.viewReady = [&](const std::string& u) {
    std::lock_guard hold(lock);
    url = u;
  };
  std::atomic<bool> stop{false};
  CountingObserver observer;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  int status = -1;
  std::thread player([&] { status = play(req, err, &stop, &observer); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto served = [&] {
    std::lock_guard hold(lock);
    return !url.empty();
  };
  while ((!served() || !rec.connected(rec.port("in_2"))) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(served()) << "no URL";
  rec.arm();
  const auto [port, token] = portAndToken(url);
  EXPECT_THAT(url, ::testing::StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(token.size(), 32u);
  httplib::Client web("127.0.0.1", port);
  const std::string t = "?token=" + token;

  const auto page = web.Get("/" + t);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("plovexLive"));
  // Refused: no token, a wrong one, another origin, another host name; and no file is reachable.
  EXPECT_EQ(web.Get("/")->status, 403);
  EXPECT_EQ(web.Get("/?token=0123")->status, 403);
  EXPECT_EQ(web.Get("/state" + t, {{"Origin", "http://example.com"}})->status, 403);
  EXPECT_EQ(web.Get("/state" + t, {{"Host", "attacker.example:" + std::to_string(port)}})->status, 403);
  EXPECT_EQ(web.Post("/touch", "place=0.5&pressure=1", "application/x-www-form-urlencoded")->status, 403);
  for (const char* path : {"/etc/passwd", "/../../etc/passwd", "/view.toml"}) EXPECT_EQ(web.Get(path + t)->status, 404) << path;

  // The stream: frames counted over 2 s.
  const auto published = [&] {
    const auto state = web.Get("/state" + t);
    EXPECT_TRUE(state && state->status == 200);
    EXPECT_THAT(state->body, HasSubstr("\"masses\":64"));
    return std::stol(state->body.substr(state->body.find(':') + 1));
  };
  const long before = published();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = published();
  EXPECT_GE(after - before, 20) << "frames published over 2 s";

  // A slider and a press, then a second of sound.
  const std::int64_t moved = rec.frames();
  EXPECT_EQ(web.Post("/control" + t, "channel=1&controller=7&value=127", "application/x-www-form-urlencoded")->status, 200);
  EXPECT_EQ(web.Post("/touch" + t, "place=0.5&pressure=1", "application/x-www-form-urlencoded")->status, 200);
  EXPECT_EQ(web.Post("/touch" + t, "place=1.5&pressure=1", "application/x-www-form-urlencoded")->status, 400);
  while (rec.frames() < moved + kServerRate && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  player.join();
  const std::string printed = readBack(err);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_THAT(printed, HasSubstr(": 0 xruns")) << printed;
  EXPECT_THAT(printed, HasSubstr("plovex play: view http://127.0.0.1:"));
  EXPECT_THAT(printed, HasSubstr("5 requests refused")) << printed;  // the routes that are not there answer 404

  const auto left = rec.recording(0), right = rec.recording(1);
  const auto m = static_cast<std::size_t>(moved);
  ASSERT_GE(left.size(), m + kServerRate);
  const std::size_t slack = 4 * kPeriod;  // the requests' own time and the periods in flight
  EXPECT_NEAR(peakOf(left, m / 2, m), 0.125f, 2e-3);
  EXPECT_NEAR(peakOf(left, m + slack, left.size()), 0.5f, 2e-3);
  EXPECT_EQ(peakOf(right, 0, m), 0.0f);
  EXPECT_NEAR(peakOf(right, m + slack, right.size()), 0.5f, 2e-3);
  if (plovex::test::AllocationGuard::available()) {
    EXPECT_EQ(observer.allocations.load(), 0) << "the audio thread allocated with the page connected";
  }
}

TEST_F(Play, AViewPortInUseEndsWithStatusTwoBeforePlaying) {
  httplib::Server holder;
  const int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  PlayRequest req;
  req.patch = write("view.toml", viewPatch());
  req.module = PLOVEX_MODULE_PATH;
  req.clientName = "plovex-busy";
  req.viewPort = port;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(play(req, err), 2);
  const std::string printed = readBack(err);
  EXPECT_THAT(printed, HasSubstr(fmt::format("plovex play: cannot serve the view on 127.0.0.1:{}: the port is in use or not allowed", port)));
  EXPECT_THAT(printed, ::testing::Not(HasSubstr("playing")));
}

}  // namespace
}  // namespace plovex::live::test
