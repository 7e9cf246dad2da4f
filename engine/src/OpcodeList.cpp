/*
 * Keeps the rows in a vector and maps each name to its row's position, so the map stays right when
 * the vector reallocates.
 */
#include "OpcodeList.h"

#include <fmt/format.h>

namespace plovex::detail {

std::optional<std::string> OpcodeList::append(std::span<const OENTRY> rows) {
  for (const OENTRY& row : rows) {
    if (row.opname == nullptr || *row.opname == '\0') return std::string{"an opcode row has no name"};
    if (row.outypes == nullptr || row.intypes == nullptr)
      return fmt::format("opcode \"{}\" has no argument type text", row.opname);
    std::string_view name{row.opname};
    if (index_.find(name) != index_.end())
      return fmt::format("opcode \"{}\" is already registered", name);
    index_.emplace(std::string{name}, rows_.size());
    rows_.push_back(row);
  }
  return std::nullopt;
}

// The pointer aims into the vector's storage, so it holds only until an append makes that storage
// move.
const OENTRY* OpcodeList::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

}  // namespace plovex::detail
