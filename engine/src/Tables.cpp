/*
 * Keeps each table in a heap block of its own and hands out pointers to the FUNC inside it.
 */
#include "Tables.h"

#include <plovex/engine/Engine.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace plovex::detail {

FUNC& TableStore::set(int number, std::vector<double> values) {
  if (number <= 0) throw EngineError(fmt::format("table number {} is not positive", number));
  if (values.empty()) throw EngineError(fmt::format("table {} has no values", number));
  if (values.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
    throw EngineError(fmt::format("table {} has too many values", number));
  // The checks come before this line because operator[] creates an empty slot, which find would
  // then dereference.
  auto& slot = tables_[number];
  // Replacing a table reuses its block: the FUNC stays where it was and ftable moves to the new
  // values.
  if (!slot) slot = std::make_unique<Storage>();
  slot->values = std::move(values);
  slot->func.fno = number;
  slot->func.flen = static_cast<int32_t>(slot->values.size());
  slot->func.ftable = slot->values.data();
  return slot->func;
}

FUNC* TableStore::find(int number) {
  auto it = tables_.find(number);
  return it == tables_.end() ? nullptr : &it->second->func;
}

FUNC* TableStore::findByValue(const double* number) {
  if (number == nullptr || !std::isfinite(*number)) return nullptr;
  // 3.9 finds table 3, while 0.9 becomes 0 and finds none. The range is tested before the cast,
  // which is undefined for values an int cannot hold.
  double whole = std::trunc(*number);
  if (whole < 1.0 || whole > static_cast<double>(std::numeric_limits<int>::max())) return nullptr;
  return find(static_cast<int>(whole));
}

}  // namespace plovex::detail
