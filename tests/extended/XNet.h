#pragma once
// Helpers for the extended-family tests: standard tables, an xscanu
// statement with named arguments, readers, matrix files in a temp folder and
// an independent reference of one network update.

#include "scansyn.h"

#include "../support/Harness.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace xtest {

using plovex::NoteInstance;
using plovex::test::A;
using plovex::test::ModuleHarness;
using plovex::test::Omit;

// Table numbers the helpers fill.
enum Tab : int {
  kMass = 1,
  kCentre = 2,
  kDamp = 3,
  kVel = 4,
  kInit = 5,
  kShape = 6,
  kConn = 7,
  kOut = 8,
  kTraj = 9,
};

// Mass, centring, damping, velocity and initial-shape tables of len values,
// a hammer shape of 4 values and a connectivity table of len * len values,
// at the numbers of Tab plus base.
void standardTables(ModuleHarness& h, int len, int base = 0);

// The 18 inputs of xscanu, by name.  f is a table number or a file name.
struct XNetArgs {
  double init = kInit;
  double rate = 0.01;
  double vel = kVel;
  double mass = kMass;
  std::variant<double, std::string> f = double(kConn);
  double centre = kCentre;
  double damp = kDamp;
  double km = 1.0, kf = 0.1, kc = 0.01, kd = -0.01;
  double il = 0.25, ir = 0.75;
  double kx = 0.5, ky = 0.0;
  double disp = 0.0;
  double id = 1.0;
};

// Arguments that name the tables standardTables(h, len, base) made.
XNetArgs tablesAt(int base);

// Adds xscanu to the note; the external force is the note's audio block
// (zero until the test writes rec->a_ext).
PSCSNUX* addXscanu(ModuleHarness& h, NoteInstance& note, const XNetArgs& a);

// Adds xscans (amp, freq, trajectory table, id, interp).
PSCSNSX* addXscans(ModuleHarness& h, NoteInstance& note, double amp, double freq, double trj, double id,
                   A interp = Omit{});

// Whether mass j pulls on mass i in the network's matrix.
bool bit(const PSCSNUX* p, int i, int j);
// Number of bits set in the network's matrix.
int bitCount(const PSCSNUX* p);

// A copy of a network vector.
std::vector<double> vec(const double* v, int len);

// A fresh folder below the system's temp folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes the bytes into a file of that name; returns its full path.
  std::string write(const std::string& name, const std::string& bytes) const;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// A harness with standard tables for len masses and a note holding one
// xscanu (not yet set up: tables may still be replaced before init()).
// With a matrix text, the matrix comes from that file.  Relative file names
// are found in the rig's own temp folder.
struct NetRig {
  NetRig(int len, XNetArgs args, plovex::EngineOptions options = {}, const std::string* matrix = nullptr);
  bool init() { return note->init(); }
  TempDir dir;
  ModuleHarness h;
  std::unique_ptr<NoteInstance> note;
  PSCSNUX* p = nullptr;
};

// An independent, plain reference of the extended network, for comparing
// the module's update bit for bit.
struct RefNet {
  int len = 0;
  std::vector<double> x0, x1, x2, x3, ext, v;
  std::vector<double> m, c, d, win, shape;
  std::vector<std::vector<bool>> joined;  // joined[i][j]: j pulls on i
  int exti = 0;
  int idx = 0;
  double rate = 0;

  // The state of a network record, with the matrix, tables, window and
  // hammer shape it uses.
  static RefNet from(const PSCSNUX* p, const std::vector<double>& shape);
  struct Controls {
    double km, kf, kc, kd, kx, ky;
  };
  // One update with the given control values.
  void update(const Controls& k);
  // Samples of external force, fed one by one with updates on the grid.
  void run(const std::vector<double>& input, const Controls& k);
};

// While it lives, the engine's InitError reports as before but returns
// status instead of its own result, so a test can tell that a set-up hands
// back exactly what InitError gave.
class InitErrorReturns {
 public:
  InitErrorReturns(PLOVEX* cs, int status);
  ~InitErrorReturns();
  InitErrorReturns(const InitErrorReturns&) = delete;
  InitErrorReturns& operator=(const InitErrorReturns&) = delete;

 private:
  PLOVEX* cs_;
};

}  // namespace xtest
