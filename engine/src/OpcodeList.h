#pragma once
// The engine's opcode list: rows in registration order, found by name.

#include <plovex/plovex.h>

#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plovex::detail {

class OpcodeList {
 public:
  // Appends the rows in order and stops at the first one that cannot be
  // registered (no name, no type texts, a name already taken); the rows
  // before it stay.  Returns the problem, or nothing when all were taken.
  std::optional<std::string> append(std::span<const OENTRY> rows);
  // The row stays at its address for the life of the list.
  const OENTRY* find(std::string_view name) const;
  // Valid until the next append.
  std::span<const OENTRY> all() const { return rows_; }

 private:
  std::vector<OENTRY> rows_;
  std::deque<OENTRY> stable_;  // the same rows at fixed addresses, for find()
  std::map<std::string, const OENTRY*, std::less<>> index_;
};

}  // namespace plovex::detail
