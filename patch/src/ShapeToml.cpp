/*
 * Turns one TOML table into the named numbers a shape takes, leaving out the keys the caller lists
 * as its own. Flags, integers and floats all end up as doubles, so the shape sees a single kind of
 * value.
 */
#include "ShapeToml.h"

#include <plovex/patch/TableGenerators.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace plovex::render {

ShapeArgs readShapeArgs(const toml::table& t, std::string_view shape, std::initializer_list<std::string_view> others) {
  ShapeArgs args;
  args.shape = std::string(shape);
  const auto keys = shapeKeys(shape);
  for (auto&& [k, v] : t) {
    const std::string_view name = k.str();
    if (std::find(others.begin(), others.end(), name) != others.end()) continue;
    // A null def marks a key the shape lacks. Its value is still passed on, as 0 when it is no
    // finite number, so that the shape can name the key.
    const ShapeKeyDef* def = findShapeKey(keys, name);
    double value = 0;
    if (def != nullptr && def->kind == ShapeKey::Flag) {
      const auto* b = v.as_boolean();
      if (b == nullptr) throw GeneratorError(std::string(name), fmt::format("expected true or false for {}", name));
      value = b->get() ? 1 : 0;
    } else if (const auto* i = v.as_integer()) {
      value = static_cast<double>(i->get());
    } else if (const auto* f = v.as_floating_point(); f != nullptr && std::isfinite(f->get())) {
      value = f->get();
    } else if (def != nullptr) {
      throw GeneratorError(std::string(name), fmt::format("expected a number for {}", name));
    }
    // A key the shape does not take is reported by the shape, with the list
    // of those it takes.
    args.values.emplace(std::string(name), value);
  }
  return args;
}

}  // namespace plovex::render
