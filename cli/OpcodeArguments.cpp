/*
 * Holds the names and meanings of the arguments of six opcodes and writes an opcode's call form
 * from them. The argument lists are constant arrays, and the kOpcodes table refers to them through
 * spans; findOpcodeDoc hands out a pointer into that table, and signature combines such an entry
 * with the type letters the caller supplies. Names and letters are matched by position alone, so
 * each list must keep the order in which the opcode takes its arguments. All the data is static,
 * so the pointers and spans stay valid while the program runs.
 */
#include "OpcodeArguments.h"

#include <array>

namespace plovex::cli {
namespace {

// The inputs of both networks; only the springs' two differ.
constexpr std::array<ArgumentDoc, 18> networkInputs(const char* springs, const char* stiffness) {
  // The size must equal the number of entries. A missing entry would still compile, but leave a
  // null name at the end, which signature would then append to a string.
  return {{
      {"i_init", "initial shape: table of len positions; negative: struck at i_l and i_r with table |i_init|"},
      {"i_rate", "update period in seconds (0.005: a step every 220.5 samples at 44100 Hz)"},
      {"i_v", "table of len initial velocities (usually zeros)"},
      {"i_m", "table of masses; its length is the number of masses, len"},
      {"i_f", springs},
      {"i_c", "table of len centring strengths (a spring from each mass to 0)"},
      {"i_d", "table of len dampings; negative damps, positive feeds energy in"},
      {"k_m", "scale of every mass"},
      {"k_f", stiffness},
      {"k_c", "scale of the centring"},
      {"k_d", "scale of the damping (keep the product negative)"},
      {"i_l", "place of the upward initial strike, 0 to 1 along the network"},
      {"i_r", "place of the downward initial strike"},
      {"k_x", "place of the continuous hammer, 0 to 1 along the network"},
      {"k_y", "strength of the continuous hammer (shape: table |i_init|), signed; 0 is off"},
      {"a_ext", "external force: the last len samples push the masses at each update"},
      {"i_disp", "nonzero: a graph of the positions (render --display DIR saves it)"},
      {"i_id", "network id for the readers (0 or more); negative: positions written into table -i_id"},
  }};
}

// Each run of len entries belongs to the mass being pulled: with len 4, entry 1*4+2 = 6 is mass 2
// pulling on mass 1.
constexpr auto kScanuInputs = networkInputs("table of len x len spring stiffnesses, entry i*len+j: mass j pulling on mass i",
                                            "scale of every stiffness");
// Same names and places as for scanu; the two texts passed here replace the meanings of i_f and
// k_f only.
constexpr auto kXscanuInputs =
    networkInputs("matrix file (text) of joined pairs, or a table of len x len values: every pair joined",
                  "stiffness of every spring");

constexpr std::array<ArgumentDoc, 1> kScanOutputs{{{"a_out", "the positions under the scanning point, times k_amp"}}};
// Used for both scans and xscans. That interp may be left out is not recorded as data here: the
// brackets in the signature come from the letter `o` in the module's own type string.
constexpr std::array<ArgumentDoc, 5> kScanInputs{{
    {"k_amp", "amplitude: multiplies the positions"},
    {"k_freq", "scan frequency in Hz: whole passes over the trajectory per second"},
    {"i_trj", "trajectory: table of mass numbers, each from 0 to len - 1"},
    {"i_id", "id of the network to read"},
    {"interp", "1 none, 2 linear, 3 quadratic, 4 cubic; left out or outside 1-4: 4"},
}};

// These are the outputs of xscanmap, already scaled. With k_pamp 2 a mass at 0.5 reads as 1, and
// xscansmap given 1 and the same scale puts it back at 0.5.
constexpr std::array<ArgumentDoc, 2> kMapValues{{
    {"k_pos", "position of the mass, times k_pamp"},
    {"k_vel", "velocity of the mass (position per update), times k_vamp"},
}};
constexpr std::array<ArgumentDoc, 4> kMapInputs{{
    {"i_id", "id of the xscanu network"},
    {"k_pamp", "position scale"},
    {"k_vamp", "velocity scale"},
    {"k_which", "number of the mass, 0 to len - 1 (left out: 0)"},
}};
// The two values come before the network id here, and the scales divide where xscanmap multiplies,
// which is why neither may be 0.
constexpr std::array<ArgumentDoc, 6> kSetMapInputs{{
    {"k_pos", "position to give the mass, divided by k_pamp"},
    {"k_vel", "velocity to give the mass, divided by k_vamp"},
    {"i_id", "id of the xscanu network"},
    {"k_pamp", "position scale (not 0)"},
    {"k_vamp", "velocity scale (not 0)"},
    {"k_which", "number of the mass, 0 to len - 1 (left out: 0)"},
}};

// The names must match the module's opcode names exactly, or info treats the opcode as
// undocumented. An empty {} in the third place means no outputs. The spans do not own their
// arrays, so an entry must refer to a named constant, not to a temporary.
const std::array<OpcodeDoc, 6> kOpcodes{{
    {"scanu", "a network of masses in which every pair has its own spring stiffness", {}, kScanuInputs},
    {"scans", "reads a scanu network along a trajectory, at audio rate", kScanOutputs, kScanInputs},
    {"xscanu", "a network of masses joined by a matrix file or a table, every spring of stiffness k_f", {},
     kXscanuInputs},
    {"xscans", "reads an xscanu network along a trajectory, at audio rate", kScanOutputs, kScanInputs},
    {"xscanmap", "reads the position and velocity of one mass of an xscanu network", kMapValues, kMapInputs},
    {"xscansmap", "sets the position and velocity of one mass of an xscanu network", {}, kSetMapInputs},
}};

}  // namespace

// The result points into the static table: the caller does not free it, and it does not depend on
// an engine or on `name`.
const OpcodeDoc* findOpcodeDoc(std::string_view name) {
  for (const OpcodeDoc& doc : kOpcodes)
    if (name == doc.name) return &doc;
  return nullptr;
}

// For scans with the letters "kkiio" the outputs give "a_out", then " = scans(" follows, four
// plain inputs, and " [, interp]" for the fifth letter. An opcode without outputs starts directly
// with its name.
std::string signature(const OpcodeDoc& doc, std::string_view intypes) {
  std::string s;
  for (const ArgumentDoc& out : doc.outputs) {
    if (!s.empty()) s += ", ";
    s += out.name;
  }
  if (!s.empty()) s += " = ";
  s += doc.name;
  s += '(';
  for (std::size_t i = 0; i < doc.inputs.size(); ++i) {
    // An input beyond the end of `intypes` counts as required, so a short or empty type string
    // gives no brackets.
    const bool optional = i < intypes.size() && intypes[i] == 'o';
    // The bracket opens before the comma, so that the comma is left out along with the argument:
    // "a [, b] [, c]". The first input has no comma and no space before it, which gives "[a]".
    if (optional) s += i == 0 ? "[" : " [";
    if (i > 0) s += ", ";
    s += doc.inputs[i].name;
    if (optional) s += ']';
  }
  s += ')';
  return s;
}

}  // namespace plovex::cli
