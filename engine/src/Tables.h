#pragma once
// Function tables owned by the engine.  A table's FUNC record and values stay
// at the same address until the table is replaced or the engine ends.

#include <plovex/plovex.h>

#include <map>
#include <memory>
#include <vector>

namespace plovex::detail {

class TableStore {
 public:
  // Creates or replaces table `number`; throws EngineError when the number
  // is not positive or the values are empty or too many.
  FUNC& set(int number, std::vector<double> values);
  FUNC* find(int number);
  // The table named by a floating number: truncated toward zero; none for a
  // null pointer, a non-finite value, or one that truncates to 0 or less or
  // beyond the int range.
  FUNC* findByValue(const double* number);

 private:
  struct Storage {
    FUNC func{};
    std::vector<double> values;
  };
  std::map<int, std::unique_ptr<Storage>> tables_;
};

}  // namespace plovex::detail
