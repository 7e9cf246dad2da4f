// The parts of the view page: the capture of positions at a frame rate
// within a budget, their quantisation and encoding, and the layouts of
// networks drawn in their own shape.

#include <plovex/analysis/NetworkDrawing.h>
#include <plovex/output/ViewPage.h>
#include <plovex/perform/LiveNetworks.h>
#include <plovex/perform/NetworkCapture.h>

#include "../support/AllocationCounter.h"
#include "../support/Harness.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <random>

namespace plovex::render {
namespace {

// A window as a module opens it, over `values`.
WINDAT windowOver(std::vector<double>& values) {
  // The window borrows the vector's buffer and does not own it. The vector must outlive the window
  // and keep its size; the tests therefore only write new values of the same length into it.
  WINDAT w{};
  w.fdata = values.data();
  w.npts = static_cast<int32_t>(values.size());
  return w;
}

TEST(NetworkCapture, KeepsTheFirstRedrawOfEachFrameWithItsTimeAndUpdate) {
  // Periods of 1/100 s, 10 frames a second, a redraw every period.
  NetworkCapture capture(0.01, 10.0);
  std::vector<double> x = {0, 0, 0};
  WINDAT w = windowOver(x);
  capture.atPeriod(0);
  capture.opened(w, "ring", 4);
  // Ten periods of 0.01 s make one frame, so of 35 redraws those at periods 0, 10, 20 and 30 are
  // kept, the last at 0.3 s. `redraws` still counts all 35, and the positions lie frame after
  // frame, three values each.
  for (int p = 0; p < 35; ++p) {
    capture.atPeriod(p);
    x = {static_cast<double>(p), -static_cast<double>(p), 0.5};
    capture.drawn(w);
  }
  ASSERT_EQ(capture.networks().size(), 1u);
  const CapturedNetwork& n = capture.networks()[0];
  EXPECT_EQ(n.instrument, "ring");
  EXPECT_EQ(n.note, 4);
  EXPECT_EQ(n.masses, 3);
  EXPECT_EQ(n.redraws, 35);
  EXPECT_EQ(n.updates, (std::vector<long long>{0, 10, 20, 30}));
  ASSERT_EQ(n.times.size(), 4u);
  EXPECT_NEAR(n.times[3], 0.3, 1e-12);
  EXPECT_EQ(n.positions, (std::vector<double>{0, 0, 0.5, 10, -10, 0.5, 20, -20, 0.5, 30, -30, 0.5}));
  EXPECT_EQ(capture.frameRate(), 10.0);
}

TEST(NetworkCapture, TellsTheNetworksOfOneNoteApartAndIgnoresWindowsItDidNotSeeOpen) {
  NetworkCapture capture(0.01, 100.0);
  std::vector<double> a = {1}, b = {2, 2}, c = {3};
  WINDAT wa = windowOver(a), wb = windowOver(b), stranger = windowOver(c);
  capture.opened(wa, "two", 1);
  capture.opened(wb, "two", 1);
  capture.drawn(wb);
  capture.drawn(stranger);
  ASSERT_EQ(capture.networks().size(), 2u);
  // Ordinals follow the order of opening, not of drawing: the second window is the only one drawn
  // and is still number 1. The first stays in the list with no positions.
  EXPECT_EQ(capture.networks()[0].ordinal, 0);
  EXPECT_EQ(capture.networks()[1].ordinal, 1);
  EXPECT_TRUE(capture.networks()[0].positions.empty());
  EXPECT_EQ(capture.networks()[1].positions, (std::vector<double>{2, 2}));
}

TEST(NetworkCapture, ALongRunKeepsEverySecondFrameOnceItsBudgetIsReachedAndStaysEvenlySpaced) {
  // 4 masses, a budget of 40 values: at most 10 frames.
  NetworkCapture capture(0.1, 10.0, 40);
  std::vector<double> x(4, 0.0);
  WINDAT w = windowOver(x);
  capture.opened(w, "long", 1);
  for (int p = 0; p < 100; ++p) {
    capture.atPeriod(p);
    x.assign(4, p);
    capture.drawn(w);
  }
  const CapturedNetwork& n = capture.networks()[0];
  EXPECT_LE(n.positions.size(), 40u);
  EXPECT_GE(n.positions.size(), 20u);
  // 100 frames of 4 values would need 400. Each time the budget is reached the spacing doubles: at
  // 8 periods there would still be 13 frames, or 52 values, so it ends at 16, with frames 0, 16 up
  // to 96. These 7 frames hold 28 values, between the two bounds above.
  EXPECT_EQ(capture.frameRate(), 10.0 / 16);
  for (std::size_t f = 0; f < n.updates.size(); ++f) {
    EXPECT_EQ(n.updates[f], static_cast<long long>(f) * 16) << f;
    EXPECT_EQ(n.positions[f * 4], static_cast<double>(f * 16)) << f;
  }
}

TEST(NetworkCapture, ANetworkTooLargeToDrawEveryMassKeepsEveryKthMass) {
  NetworkCapture capture(0.01);
  // Twice the limit plus one is the smallest size for which a step of 2 is not enough: it would
  // keep one mass more than the limit. The step has to become 3.
  std::vector<double> x(static_cast<std::size_t>(kMostDrawnMasses) * 2 + 1);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i);
  WINDAT w = windowOver(x);
  capture.opened(w, "huge", 1);
  capture.drawn(w);
  const CapturedNetwork& n = capture.networks()[0];
  EXPECT_EQ(n.massStep, 3);
  EXPECT_EQ(n.kept(), kMostDrawnMasses * 2 / 3 + 1);
  ASSERT_EQ(n.positions.size(), static_cast<std::size_t>(n.kept()));
  EXPECT_EQ(n.positions[1], 3.0);
}

TEST(ViewPage, QuantisationIsWithinHalfAStepOfTheNetworksPeak) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.37, 0.37);
  std::vector<double> x(5000);
  for (double& v : x) v = u(rng);
  // The random values stay within ±0.37, so this one sets the peak. Being negative, it also shows
  // that the peak is a magnitude.
  x[17] = -0.5;  // the peak
  // A NaN must neither become the peak nor reach the integer conversion; it is stored as 0.
  x[18] = std::numeric_limits<double>::quiet_NaN();
  const Quantised q = quantise(x);
  EXPECT_EQ(q.peak, 0.5);
  EXPECT_EQ(q.values[17], -32767);
  EXPECT_EQ(q.values[18], 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) continue;
    // One step is peak / 32767, so rounding to the nearest is off by at most peak / 65534; the
    // 1e-15 leaves room for floating-point error.
    EXPECT_LE(std::fabs(q.values[i] * q.peak / 32767 - x[i]), q.peak / 65534 + 1e-15) << i;
  }
  // With a peak of 0 there is nothing to scale by, and the values must still come out as 0.
  EXPECT_EQ(quantise({0, 0}).values, (std::vector<std::int16_t>{0, 0}));
}

TEST(ViewPage, Base64IsTheStandardAlphabetWithPadding) {
  const auto enc = [](std::string_view s) {
    return base64(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("foobar"), "Zm9vYmFy");
  // Bytes above 0x7f and a zero byte: the bits regroup as 63, 63, 56 and 0, which are '/', '/',
  // '4' and 'A'. The letters above would not show a byte taken as signed or a stop at zero.
  const std::uint8_t high[] = {0xff, 0xfe, 0x00};
  EXPECT_EQ(base64(high), "//4A");
}

TEST(LiveNetworks, PublishesTheLatestPositionsAtTheFrameRateWithoutAllocating) {
  // Periods of 1/1000 s, 100 frames a second: a frame every 10 periods.
  LiveNetworks live(0.001, 100.0);
  std::vector<double> a = {0.5, -0.25, 1}, b(10000, 0.0);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<double>(i);
  WINDAT wa = windowOver(a), wb = windowOver(b);
  LiveFrame f;
  EXPECT_FALSE(live.read(0, f));
  // Counting covers opening as well as drawing. The vectors, the windows and the frame are built
  // before it starts, and the reads come after it ends, because filling a LiveFrame may allocate.
  plovex::test::detail::armAllocationCounter();
  live.atPeriod(0);
  live.opened(wa, "ring", 3);
  live.opened(wb, "ring", 3);  // the note's second network
  for (int p = 0; p < 25; ++p) {
    live.atPeriod(p);
    a[0] = p;
    live.drawn(wa);
    live.drawn(wb);
  }
  const long allocated = plovex::test::detail::disarmAllocationCounter();
  if (plovex::test::AllocationGuard::available()) {
    EXPECT_EQ(allocated, 0);
  }
  ASSERT_TRUE(live.read(0, f));
  EXPECT_EQ(f.instrument, "ring");
  EXPECT_EQ(f.note, 3);
  EXPECT_EQ(f.ordinal, 0);
  EXPECT_EQ(f.frames, 3u);  // periods 0, 10 and 20
  // The value is 20, not 24: periods 21 to 24 were drawn, but the next frame is not due until
  // period 30.
  EXPECT_EQ(f.positions, (std::vector<float>{20, -0.25f, 1}));
  ASSERT_TRUE(live.read(1, f));
  EXPECT_EQ(f.ordinal, 1);
  EXPECT_EQ(f.step, 3);  // 10 000 masses: every third of them
  EXPECT_EQ(f.masses, 3334);
  EXPECT_EQ(f.positions[1], 3.0f);
  // Three frames for each of the two networks.
  EXPECT_EQ(live.published(), 6u);
}

TEST(LiveNetworks, ANewNetworkTakesTheSlotDrawnLongestAgoWhenAllAreTaken) {
  LiveNetworks live(0.001);
  // All values and windows exist before the first one is opened, since a vector that grows can
  // move its elements and leave pointers to them invalid.
  std::vector<std::vector<double>> values(kLiveSlots + 1, std::vector<double>{1.0});
  std::vector<WINDAT> windows;
  for (auto& v : values) windows.push_back(windowOver(v));
  for (int k = 0; k < kLiveSlots; ++k) {
    live.atPeriod(k * 100);
    live.opened(windows[static_cast<std::size_t>(k)], "n", k + 1);
    live.drawn(windows[static_cast<std::size_t>(k)]);
  }
  live.atPeriod(5000);
  // Window 0 was last drawn at period 0 and the others now at 5000, so slot 0 is the one to give
  // up.
  for (int k = 1; k < kLiveSlots; ++k) live.drawn(windows[static_cast<std::size_t>(k)]);  // all but the first move on
  live.opened(windows.back(), "n", 99);
  LiveFrame f;
  ASSERT_TRUE(live.read(0, f));
  EXPECT_EQ(f.note, 99);
  // The slot has now held two networks; a reader can tell by this number that the positions belong
  // to another one.
  EXPECT_EQ(f.generation, 2u);
  EXPECT_EQ(f.masses, 0);  // not drawn yet
}

double distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(SpectralLayout, LaysAGridOutFromItsSpringsWithNeighboursNearAndMassesApart) {
  const Topology grid = makeTopology({"grid", {{"rows", 6}, {"cols", 6}}});
  // It starts with the opposite of the expected result, so the check passes only if the call
  // writes to it.
  bool onCircle = true;
  const auto at = spectralLayout(grid.masses, grid.links, &onCircle);
  EXPECT_FALSE(onCircle);
  ASSERT_EQ(at.size(), 36u);
  double mean = 0;
  for (const auto& [i, j] : grid.links) mean += distance(at[static_cast<std::size_t>(i)], at[static_cast<std::size_t>(j)]);
  EXPECT_NEAR(mean / static_cast<double>(grid.links.size()), 1.0, 1e-9);
  // The corners are the masses farthest apart.
  EXPECT_GT(distance(at[0], at[35]), 4.0);
  // No two masses may fall on the same spot, which the mean spring length alone would not show.
  for (std::size_t i = 0; i < at.size(); ++i)
    for (std::size_t j = i + 1; j < at.size(); ++j) EXPECT_GT(distance(at[i], at[j]), 0.05) << i << " " << j;
}

TEST(SpectralLayout, ALargeSparseGraphIsSolvedForItsLowestModesOnly) {
  const Topology ring = makeTopology({"ring", {{"masses", 1024}}});
  bool onCircle = true;
  const auto at = spectralLayout(ring.masses, ring.links, &onCircle);
  EXPECT_FALSE(onCircle);
  ASSERT_EQ(at.size(), 1024u);
  // A ring's lowest modes are a cosine and a sine: a circle, masses in order.
  double cx = 0, cy = 0;
  for (const Point& p : at) cx += p.x / 1024, cy += p.y / 1024;
  const double r0 = std::hypot(at[0].x - cx, at[0].y - cy);
  for (const Point& p : at) EXPECT_NEAR(std::hypot(p.x - cx, p.y - cy), r0, r0 * 1e-3);
  // All springs of an evenly spaced circle are equally long, so each has the mean length of 1; the
  // radius is then about 1024 / 2π, or 163.
  EXPECT_NEAR(distance(at[0], at[1]), 1.0, 1e-3);
}

TEST(SpectralLayout, FallsBackToACircleWhenTheGraphFallsApartOrHasNoSprings) {
  bool onCircle = false;
  EXPECT_EQ(spectralLayout(8, {}, &onCircle).size(), 8u);
  EXPECT_TRUE(onCircle);
  onCircle = false;
  // Masses 4 to 7 have no springs at all, so they are cut off from both pairs too.
  spectralLayout(8, {{0, 1}, {1, 0}, {2, 3}, {3, 2}}, &onCircle);  // two pieces
  EXPECT_TRUE(onCircle);
}

}  // namespace
}  // namespace plovex::render
