#pragma once
// A test rig for the dense family: the real engine with the real module, the
// tables a scanu network needs, and short ways to add scanu and scans.

#include "Harness.h"

#include <scansyn.h>

#include <optional>
#include <string>
#include <vector>

namespace dense {

using plovex::EngineOptions;
using plovex::NoteInstance;
using plovex::test::A;
using plovex::test::Omit;

// Table numbers the rig uses.
enum Tab : int {
  kMass = 1,
  kCentre = 2,
  kDamp = 3,
  kStiff = 4,
  kInit = 5,
  kVel = 6,
  kShape = 7,
  kTraj = 8,
  kOut = 9,
};

// The 18 inputs of scanu, in order.  Table numbers default to the rig's.
struct ScanuArgs {
  double init = kInit;
  double rate = 0.01;
  double vel = kVel;
  double mass = kMass;
  double stiff = kStiff;
  double centre = kCentre;
  double damp = kDamp;
  double km = 1.0, kf = 0.0, kc = 0.0, kd = 0.0;
  double l = 0.25, r = 0.75;
  double kx = 0.5, ky = 0.0;
  double* ext = nullptr;  // the note's own audio block when null
  double disp = 0.0;
  double id = 1.0;
};

// The inputs of scans.  interp unset: the optional input is omitted.
struct ScansArgs {
  double amp = 1.0;
  double freq = 0.0;
  double trj = kTraj;
  double id = 1.0;
  std::optional<double> interp;
};

// A registry node of the scanu family, as the module lays it out.
struct DenseNode {
  int id;
  PSCSNU* p;
  DenseNode* next;
};

class Rig {
 public:
  explicit Rig(EngineOptions options = {}) : h(options) {}
  // The harness's sink goes before its engine, and the engine hands its
  // pending repeat count to the sink as it ends: deliver it while both live.
  ~Rig() { h.engine.flushReports(); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Tables for a network of len masses: masses 1, centring and damping 0,
  // stiffness all 0 (len * len), initial shape and velocities 0, and a
  // hammer shape of four values.
  void networkTables(int len);
  // The trajectory table: the given mass indices.
  void trajectory(std::vector<double> points) { h.table(kTraj, std::move(points)); }

  PSCSNU* scanu(NoteInstance& note, const ScanuArgs& a = {});
  PSCSNS* scans(NoteInstance& note, const ScansArgs& a = {});

  // The engine's shared globals, or null before any set-up created them.
  SCANSYN_GLOBALS* globals();
  // The scanu registry, head first, as (id, record) pairs.
  std::vector<std::pair<int, PSCSNU*>> registry();

  plovex::test::ModuleHarness h;
};

// The text of the RunAborted that init() throws, or "" when none is thrown.
std::string abortText(NoteInstance& note);

// Counts the reports of one text, the collapsed repeats included.
long reportCount(const plovex::test::CaptureSink& sink, const std::string& text);

// sqrt(sin(i * pi / (len - 1))) with the last weight 0: the window as an
// independent reference.
std::vector<double> referenceWindow(int len);

}  // namespace dense
