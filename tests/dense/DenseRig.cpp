/*
 * Fills the tables a scanu network needs, adds the dense opcodes to a note with their arguments in
 * order, and gives tests a view of the module's registry and of the reports sent. The tables have
 * to exist before a note that reads them is initialised.
 */
#include "DenseRig.h"

#include <cmath>
#include <string>

namespace dense {

void Rig::networkTables(int len) {
  const auto n = static_cast<std::size_t>(len);
  h.table(kMass, std::vector<double>(n, 1.0));
  h.table(kCentre, std::vector<double>(n, 0.0));
  h.table(kDamp, std::vector<double>(n, 0.0));
  // Stiffness has a value for each pair of masses, so 4 masses need 16.
  h.table(kStiff, std::vector<double>(n * n, 0.0));
  h.table(kInit, std::vector<double>(n, 0.0));
  h.table(kVel, std::vector<double>(n, 0.0));
  h.table(kShape, {0.25, 0.5, 1.0, 0.5});
}

PSCSNU* Rig::scanu(NoteInstance& note, const ScanuArgs& a) {
  double* ext = a.ext != nullptr ? a.ext : note.audio();
  return h.add<PSCSNU>(note, "scanu",
                       {a.init, a.rate, a.vel, a.mass, a.stiff, a.centre, a.damp, a.km, a.kf, a.kc,
                        a.kd, a.l, a.r, a.kx, a.ky, ext, a.disp, a.id});
}

PSCSNS* Rig::scans(NoteInstance& note, const ScansArgs& a) {
  // The inputs follow the output block by position, so an unset interp still takes its place as an
  // Omit.
  std::vector<A> args{note.audio(), a.amp, a.freq, a.trj, a.id};
  if (a.interp)
    args.emplace_back(*a.interp);
  else
    args.emplace_back(Omit{});
  return h.add<PSCSNS>(note, "scans", args);
}

SCANSYN_GLOBALS* Rig::globals() {
  PLOVEX* cs = h.engine.handle();
  return static_cast<SCANSYN_GLOBALS*>(cs->QueryGlobalVariable(cs, SCANSYN_GLOBALS_NAME));
}

std::vector<std::pair<int, PSCSNU*>> Rig::registry() {
  std::vector<std::pair<int, PSCSNU*>> out;
  SCANSYN_GLOBALS* pp = globals();
  // No globals and an empty list both come back as an empty vector.
  if (pp == nullptr) return out;
  for (auto* q = static_cast<DenseNode*>(pp->scsn_list); q != nullptr; q = q->next)
    out.emplace_back(q->id, q->p);
  return out;
}

std::string abortText(NoteInstance& note) {
  try {
    note.init();
  } catch (const plovex::RunAborted& e) {
    return e.what();
  }
  return "";
}

long reportCount(const plovex::test::CaptureSink& sink, const std::string& text) {
  long n = 0;
  bool last = false;
  for (const auto& r : sink.reports) {
    if (r.kind == plovex::ReportKind::Repeated) {
      // A repeat stands for r.count more of the report before it: one match followed by a repeat
      // of 3 counts as 4.
      if (last) n += r.count;
      continue;
    }
    last = r.text == text;
    if (last) n++;
  }
  return n;
}

std::vector<double> referenceWindow(int len) {
  std::vector<double> w(static_cast<std::size_t>(len), 0.0);
  // Stopping one short keeps the last weight exactly 0, where the rounded pi would leave a tiny
  // remainder. A len of 1 skips the loop and its division by zero.
  for (int i = 0; i + 1 < len; i++)
    w[static_cast<std::size_t>(i)] = std::sqrt(std::sin(3.141592653589793 / (len - 1) * i));
  return w;
}

}  // namespace dense
