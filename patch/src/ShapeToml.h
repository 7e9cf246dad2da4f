#pragma once
// Reads a shape's parameters from a patch table ([table.N] with a shape as
// its generator, a trajectory, or a [matrix.NAME] section).  A key of the
// wrong kind throws GeneratorError naming it.

#include <plovex/patch/Topology.h>

#include <toml++/toml.h>

#include <initializer_list>
#include <string_view>

namespace plovex::render {

// Every key of `t` but `others` must belong to the shape.
ShapeArgs readShapeArgs(const toml::table& t, std::string_view shape, std::initializer_list<std::string_view> others);

}  // namespace plovex::render
