#pragma once
// Network shapes: which mass pulls on which, for both families.  One shape
// gives a dense spring table (every spring the same value), the text of a
// connection matrix, a trajectory through its masses and a layout for its
// picture.  Bad parameters throw GeneratorError naming the key at fault.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovex::render {

// The most masses a generated network has: its dense table (masses²) fits
// the table limit.
inline constexpr int kMaxShapeMasses = 4096;

enum class ShapeKey { Whole, Number, Flag };

// One key a shape takes: its name, what it holds, whether it must be given.
struct ShapeKeyDef {
  std::string_view name;
  ShapeKey kind;
  bool required;
};

// A shape and its parameters, already typed (flags as 0 or 1).
struct ShapeArgs {
  std::string shape;
  std::map<std::string, double, std::less<>> values;
};

// The keys a shape takes, or an empty span for a name that is no shape.
std::span<const ShapeKeyDef> shapeKeys(std::string_view shape);
// The key of that name among a shape's keys, or nullptr.
const ShapeKeyDef* findShapeKey(std::span<const ShapeKeyDef> keys, std::string_view name);
// "chain, ring, stiff, ...", for messages.
std::string_view shapeNames();
// Why a shape cannot be a connection matrix, or empty when it can.
std::string_view matrixRefusal(std::string_view shape);

// The stiff string's table: neighbours pull with tension + 4·bending, second
// neighbours with −bending (the fourth difference of a bending beam), so
// that its partials stretch.  The defaults give a 48-mass open string
// f8 / 8·f1 = 1.024.
inline constexpr double kStiffTension = 0.1, kStiffBending = 0.025;
std::vector<double> stiffStringTable(const ShapeArgs& args);

struct Topology {
  int masses = 0;
  // (i, j): mass j pulls on mass i.  Sorted, each pair once, no pair (i, i)
  // except the single-mass ring, whose table has always held one.
  std::vector<std::pair<int, int>> links;
  bool symmetric() const;
};

// Checks every key against the shape (unknown, missing, out of range).
Topology makeTopology(const ShapeArgs& args);

// masses × masses values, row after row: `value` where mass j pulls on mass i.
std::vector<double> stiffnessTable(const Topology& t, double value);
// "<MATRIX>\n", one "i j" line per link, "</MATRIX>\n".
std::string matrixText(const Topology& t);

// The orders a trajectory may take through a shape: "along" and "bounce"
// for strings, "rows", "snake" and "spiral" for membranes; the first is the
// default.
std::span<const std::string_view> trajectoryOrders(std::string_view shape);
std::vector<double> trajectoryOf(const ShapeArgs& args, std::string_view order);

// Where each mass is drawn, in units of the spacing between neighbours.
struct Point {
  double x = 0, y = 0;
};
std::vector<Point> layoutOf(const ShapeArgs& args);

}  // namespace plovex::render
