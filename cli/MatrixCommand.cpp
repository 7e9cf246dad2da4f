// plovex matrix SHAPE KEY=VALUE... [-o FILE.mat] [--picture FILE.png [--trajectory ORDER]]
//
// Writes the connection matrix of a generated network, the same text that a
// [matrix.NAME] section of a patch gives xscanu, for use from any host.

#include "Commands.h"

#include <plovex/output/GraphPicture.h>
#include <plovex/output/ShapePicture.h>
#include <plovex/patch/TableGenerators.h>
#include <plovex/patch/Topology.h>
#include <plovex/render/Renderer.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace plovex::cli {
namespace {

// The words as typed, before any check. An empty string means that the argument was not given, and
// runMatrix decides what that leads to.
struct MatrixArgs {
  std::string shape;
  std::vector<std::string> params;
  std::string output;
  std::string picture;
  std::string trajectory;
};

constexpr std::string_view kUsage = "plovex matrix SHAPE KEY=VALUE... [-o FILE.mat] [--picture FILE.png [--trajectory ORDER]]";

// Fills in the command and its usage line. The cli:: is needed: inside this unnamed namespace the
// short name finds this function and hides the one with three parameters.
int usageError(const std::string& what) { return cli::usageError("matrix", kUsage, what); }

// KEY=VALUE, the value a number or true / false.
bool parseParam(const std::string& text, render::ShapeArgs& args, std::string& why) {
  // The split is at the first '=', so "a=b=c" has the key "a" and the value "b=c", which is then
  // refused as a number. Position 0 means an empty key, as in "=5".
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    why = fmt::format("expected KEY=VALUE, found '{}'", text);
    return false;
  }
  const std::string key = text.substr(0, eq), value = text.substr(eq + 1);
  double v = 0;
  if (value == "true" || value == "false") {
    v = value == "true" ? 1 : 0;
  } else {
    // from_chars ignores the locale, so the decimal sign is a point everywhere. It stops quietly
    // at the first character it cannot use, hence the comparison with the end: "64x" would
    // otherwise pass as 64. An empty value, as in "masses=", and a number too large for a double
    // are refused too.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
      why = fmt::format("expected a number, true or false for {}, found '{}'", key, value);
      return false;
    }
  }
  // When a key is given twice, the later value replaces the earlier one.
  args.values[key] = v;
  return true;
}

// Written beside its place and renamed over it, so that a failure leaves no
// half-written file.
bool writeWhole(const std::string& path, const std::string& text) {
  // The temporary file lies in the same folder as the target, because a rename cannot cross file
  // systems. An older file of that name is overwritten.
  const std::string part = path + ".part";
  {
    // The inner block closes the stream before the rename. Binary mode keeps the line ends as they
    // are in `text`.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    // The flush belongs to the test: a full disk may show only when the buffer is written out, and
    // an error in the destructor would go unnoticed.
    if (!out || !(out << text) || !out.flush()) {
      std::remove(part.c_str());
      return false;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    return false;
  }
  return true;
}

// The checks of the command line come first, before anything is generated or written. Mistakes in
// the arguments return the usage status; a failed write or another runtime error returns
// kExitAborted.
int runMatrix(const CLI::App& sub, const MatrixArgs& a) {
  if (const auto status = extraArgumentError(sub, "matrix", kUsage)) return *status;
  if (a.shape.empty()) return usageError(fmt::format("expected a shape: {}", render::shapeNames()));
  render::ShapeArgs args;
  args.shape = a.shape;
  for (const auto& p : a.params) {
    std::string why;
    if (!parseParam(p, args, why)) return usageError(why);
  }
  // An empty answer means that the shape has no objection to being written as a matrix.
  if (const auto why = render::matrixRefusal(a.shape); !why.empty()) return usageError(std::string(why));
  if (!a.trajectory.empty() && a.picture.empty()) return usageError("--trajectory draws into the picture: add --picture FILE.png");
  try {
    const render::Topology topo = render::makeTopology(args);
    const std::string text = render::matrixText(topo);
    if (a.output.empty()) {
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else if (!writeWhole(a.output, text)) {
      std::fprintf(stderr, "plovex matrix: cannot write '%s'\n", a.output.c_str());
      return render::kExitAborted;
    }
    // The matrix has already been written at this point, so an error in the trajectory or the
    // picture does not take it back. Without --trajectory an empty path is passed to drawShape.
    if (!a.picture.empty()) {
      const auto path = a.trajectory.empty() ? std::vector<double>{} : render::trajectoryOf(args, a.trajectory);
      render::writePng(render::drawShape(args, topo, path), a.picture);
    }
  } catch (const render::GeneratorError& e) {
    // The key "gen" stands for the shape itself, so the message then starts with the word the user
    // typed, such as "grid: ..."; another key, such as "rows", is shown as it is. This handler is
    // the one that turns a generator's complaint into a usage error.
    return usageError(fmt::format("{}: {}", e.key() == "gen" ? a.shape : e.key(), e.what()));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "plovex matrix: %s\n", e.what());
    return render::kExitAborted;
  }
  return 0;
}

}  // namespace

void addMatrixCommand(CLI::App& app, int& exitStatus) {
  CLI::App* sub = app.add_subcommand("matrix", "Write the connection matrix of a generated network (for xscanu)");
  auto args = std::make_shared<MatrixArgs>();
  // Leftover words, such as an unknown option, stay in sub->remaining() instead of ending the
  // parse. extraArgumentError can then report the first one together with the usage line.
  sub->allow_extras();
  // The shape is not marked as required, so that runMatrix can answer a missing one with the list
  // of shapes.
  sub->add_option("shape", args->shape, "chain, ring, second-neighbour, grid, tri, hex, full or random (stiff is a scanu table only)");
  sub->add_option("params", args->params, "The shape's parameters as KEY=VALUE: masses=64, rows=8 cols=8 wrap=true, ...");
  sub->add_option("-o,--output", args->output, "The matrix file to write (default: standard output)");
  sub->add_option("--picture", args->picture, "Also draw the network's connections into this PNG file");
  sub->add_option("--trajectory", args->trajectory, "Draw a trajectory through the masses: along, bounce, rows, snake or spiral");
  sub->callback([sub, args, &exitStatus] { exitStatus = runMatrix(*sub, *args); });
}

}  // namespace plovex::cli
