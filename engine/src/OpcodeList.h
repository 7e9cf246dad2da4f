#pragma once
// The engine's opcode list: rows in registration order, found by name.

#include <plovex/plovex.h>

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
  const OENTRY* find(std::string_view name) const;
  std::span<const OENTRY> all() const { return rows_; }

 private:
  std::vector<OENTRY> rows_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace plovex::detail
