#pragma once
// A picture of a network's connections: masses as dots (numbered when there
// are few), springs as lines, one-way springs in orange, the springs of a
// wrapped edge as short stubs leaving the picture, and optionally a
// trajectory drawn through the masses in blue from a green first mass.

#include <plovex/output/GraphPicture.h>
#include <plovex/patch/Topology.h>

#include <span>

namespace plovex::render {

Picture drawShape(const ShapeArgs& args, const Topology& topology, std::span<const double> trajectory = {});

}  // namespace plovex::render
