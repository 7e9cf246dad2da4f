/*
 * Builds the tables, engine and note that the xscanu tests run on, and steps an independent
 * reference model beside them. A NetRig fills the tables, writes any matrix file and then adds the
 * opcode, leaving set-up to the caller. After set-up, RefNet::from copies the record's state, and
 * run feeds samples into that copy, calling update when its counter reaches the rate.
 * InitErrorReturns swaps an engine callback through variables that its instances share.
 */
#include "XNet.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace xtest {

void standardTables(ModuleHarness& h, int len, int base) {
  std::vector<double> mass(len), centre(len), damp(len), vel(len), init(len);
  for (int i = 0; i < len; i++) {
    mass[i] = 1.0 + 0.125 * i;
    centre[i] = 0.5 + 0.0625 * i;
    damp[i] = 0.25 + 0.03125 * i;
    vel[i] = 0.001 * (i % 3) - 0.0005;
    init[i] = std::sin(0.7 * i) * 0.25;
  }
  h.table(base + kMass, mass);
  h.table(base + kCentre, centre);
  h.table(base + kDamp, damp);
  h.table(base + kVel, vel);
  h.table(base + kInit, init);
  h.table(base + kShape, {0.125, 0.5, 0.75, 0.25});
  h.table(base + kConn, std::vector<double>(static_cast<size_t>(len) * len, 1.0));
}

XNetArgs tablesAt(int base) {
  XNetArgs a;
  a.init += base;
  a.vel += base;
  a.mass += base;
  a.f = double(base + kConn);
  a.centre += base;
  a.damp += base;
  return a;
}

PSCSNUX* addXscanu(ModuleHarness& h, NoteInstance& note, const XNetArgs& a) {
  A f = std::holds_alternative<double>(a.f) ? A(std::get<double>(a.f)) : A(std::get<std::string>(a.f));
  return h.add<PSCSNUX>(note, "xscanu",
                        {a.init, a.rate, a.vel, a.mass, f, a.centre, a.damp, a.km, a.kf, a.kc, a.kd, a.il,
                         a.ir, a.kx, a.ky, note.audio(), a.disp, a.id});
}

namespace {
plovex::EngineOptions inFolder(plovex::EngineOptions options, const std::filesystem::path& dir) {
  options.baseDir = dir;
  return options;
}
}  // namespace

// dir is declared before h in NetRig, so the folder exists when the engine options take its path.
// The matrix file must be written before addXscanu reads args.f.
NetRig::NetRig(int len, XNetArgs args, plovex::EngineOptions options, const std::string* matrix)
    : h(inFolder(options, dir.path())) {
  standardTables(h, len);
  note = h.note();
  if (matrix != nullptr) args.f = dir.write("net.mat", *matrix);
  p = addXscanu(h, *note, args);
}

PSCSNSX* addXscans(ModuleHarness& h, NoteInstance& note, double amp, double freq, double trj, double id,
                   A interp) {
  return h.add<PSCSNSX>(note, "xscans", {note.audio(), amp, freq, trj, id, interp});
}

bool bit(const PSCSNUX* p, int i, int j) {
  // The matrix is packed row by row into 32-bit words: with len 37, pair (1, 3) is bit 40, found
  // in word 1 at position 8. The 64-bit index keeps i * len from overflowing an int.
  const uint64_t n = static_cast<uint64_t>(i) * p->len + j;
  return ((p->f[n / 32] >> (n % 32)) & 1u) != 0;
}

int bitCount(const PSCSNUX* p) {
  int count = 0;
  for (int i = 0; i < p->len; i++)
    for (int j = 0; j < p->len; j++) count += bit(p, i, j) ? 1 : 0;
  return count;
}

std::vector<double> vec(const double* v, int len) { return std::vector<double>(v, v + len); }

TempDir::TempDir() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() /
         ("xscan-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const auto file = dir_ / name;
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

RefNet RefNet::from(const PSCSNUX* p, const std::vector<double>& shape) {
  RefNet r;
  const int n = p->len;
  r.len = n;
  r.x0 = vec(p->x0, n);
  r.x1 = vec(p->x1, n);
  r.x2 = vec(p->x2, n);
  r.x3 = vec(p->x3, n);
  r.ext = vec(p->ext, n);
  r.v = vec(p->v, n);
  r.m = vec(p->m, n);
  r.c = vec(p->c, n);
  r.d = vec(p->d, n);
  r.win = vec(p->ewin_use, n);
  r.shape = shape;
  r.joined.assign(n, std::vector<bool>(n, false));
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) r.joined[i][j] = bit(p, i, j);
  r.exti = p->exti;
  r.idx = p->idx;
  r.rate = p->rate;
  return r;
}

// The hammer strikes inside the mass loop, so it lands len times per update and later masses see
// x1 already struck. New positions go to x0 alone until the loop ends. exti advances len times and
// so finishes where it started.
void RefNet::update(const Controls& k) {
  for (int i = 0; i < len; i++) {
    v[i] += win[i] * ext[exti];
    exti = (exti + 1) % len;

    // The hammer: the shape laid around kx * len into x2, x3 and x1.
    const int half = static_cast<int>(shape.size()) / 2;
    // Truncation goes toward zero, so a span that crosses mass 0 can lose an element: with len 5,
    // kx 0.3 and 4 shape values, -0.5 to 3.5 becomes 0 to 3, three strikes.
    const int from = static_cast<int>(std::trunc(k.kx * len - half));
    const int to = static_cast<int>(std::trunc(k.kx * len + half));
    for (int e = 0; e < to - from; e++) {
      // The second modulo brings negative positions into range: -2 with len 8 gives mass 6.
      const int mass = ((from + e) % len + len) % len;
      x2[mass] += k.ky * shape[e];
      x3[mass] += k.ky * shape[e];
      x1[mass] += k.ky * shape[e];
    }

    // Terms are added in ascending j; another order could round differently and break the
    // bit-for-bit comparison.
    double a = 0;
    for (int j = 0; j < len; j++)
      if (joined[i][j]) a += (x1[j] - x1[i]) * k.kf;
    const double damping = d[i] * k.kd * (x1[i] - x2[i]);
    const double centring = c[i] * k.kc * x1[i];
    v[i] += (a + damping - centring) / (m[i] * k.km);
    x0[i] += v[i];
  }
  // Oldest first, or a newer vector would overwrite one still to be copied. x0 keeps its values,
  // so x0 and x1 are equal afterwards.
  x3 = x2;
  x2 = x1;
  x1 = x0;
}

void RefNet::run(const std::vector<double>& input, const Controls& k) {
  for (double s : input) {
    ext[exti] = s;
    exti = (exti + 1) % len;
    // The test precedes the increment, so idx is 1 after an updating sample. Starting from idx 0,
    // a rate of 4.5 updates on samples 5, 10, 15, counting from 0.
    if (static_cast<double>(idx) >= rate) {
      update(k);
      idx = 0;
    }
    idx++;
  }
}

namespace {
// Only one InitErrorReturns may live at a time: a second would save the substitute as the engine's
// function, and the substitute would then call itself.
int (*engineInitError)(PLOVEX*, const char*, ...) = nullptr;
int substituteStatus = 0;

int initErrorWithStatus(PLOVEX* cs, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  // The message is already formatted, so it passes through "%s" to keep any percent sign in it
  // from being read as a conversion.
  engineInitError(cs, "%s", text);
  return substituteStatus;
}
}  // namespace

InitErrorReturns::InitErrorReturns(PLOVEX* cs, int status) : cs_(cs) {
  engineInitError = cs->InitError;
  substituteStatus = status;
  cs->InitError = &initErrorWithStatus;
}

InitErrorReturns::~InitErrorReturns() { cs_->InitError = engineInitError; }

}  // namespace xtest
