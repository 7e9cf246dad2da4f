#pragma once
// How to draw the networks of an instrument: where each mass sits, which
// springs join them, and the trajectories its scanners read.  A network made
// by a shape sits as the shape lays it out; any other (a full or random
// table, a matrix file) is laid out from its own graph by the two lowest
// non-trivial eigenvectors of its Laplacian.

#include <plovex/patch/Patch.h>
#include <plovex/patch/Program.h>
#include <plovex/patch/Topology.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace plovex::render {

struct ScannerDrawing {
  std::string opcode;  // scans or xscans
  std::string instrument;
  SourcePos pos;
  std::vector<int> trajectory;      // mass numbers in reading order
  std::optional<double> frequency;  // scans per second, when known at load
};

struct NetworkDrawing {
  std::string opcode;  // scanu or xscanu
  std::string instrument;
  SourcePos pos;
  int masses = 0;
  // The shape's name, or "graph" when laid out from the Laplacian, or
  // "circle" when the springs are not known at load or too many to lay out.
  std::string layout;
  std::vector<Point> at;                   // one per mass, in spacing units
  std::vector<std::pair<int, int>> links;  // (i, j): mass j pulls on mass i; sorted
  bool wraps = false;                      // a grid whose edges join (a torus)
  std::vector<ScannerDrawing> scanners;
};

// The values of table `number` where they are now (an engine holds them
// once the patch is set up); empty for a table that is not there.
using TableValues = std::function<std::span<const double>(int number)>;

// The networks of `instrument`, one per scanu and xscanu statement in its
// order, as `note` sets them up (nullptr: a note without fields, such as a
// MIDI note).  Without `tables`, the patch's own values are read.
std::vector<NetworkDrawing> networkDrawings(const Patch& patch, const std::vector<Program>& programs,
                                            const std::string& instrument, const Note* note, const TableValues& tables = {});

// Positions for the masses of a graph of `masses` masses: the second and third
// eigenvectors of the Laplacian of its springs taken both ways, scaled to
// about a unit spacing between neighbours.  Falls back to a circle when the
// graph has no springs or is too large to solve.
std::vector<Point> spectralLayout(int masses, const std::vector<std::pair<int, int>>& links, bool* onCircle = nullptr);

// The input of scanu and xscanu that switches their graph on, and of their
// network number; of scans and xscans, the network they read.
inline constexpr std::size_t kNetworkDisplayInput = 16;
inline constexpr std::size_t kNetworkIdInput = 17;
inline constexpr std::size_t kScannerIdInput = 4;

}  // namespace plovex::render
