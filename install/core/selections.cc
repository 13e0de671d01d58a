/*
 * Keeps two duplicate-free selections inside the Project record, one a string of capital letters
 * and one a vector of 16-bit numbers. A linear search yields a position, and the operation code
 * decides what is done with it.
 */
#include "install/core/selections.h"

#include <algorithm>
#include <string>

#include "install/core/var.h"

int group(Project& project, int letter, int operation) {
  std::string& set = project.groups;
  if (operation == kSetEmpty) {
    set.clear();
    return 0;
  }
  const char c = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
  const auto at = set.find(c);
  switch (operation) {
    case kSetTest:
      // Zero is no member of the set, and the adding case refuses it too.
      return c != '\0' && at != std::string::npos ? 1 : 0;
    case kSetAdd:
      if (c != '\0' && at == std::string::npos) set.push_back(c);
      return 0;
    case kSetRemove:
      if (at != std::string::npos) {
        // Order is given up to avoid shifting: "ABCD" without 'B' becomes "ADC".
        set[at] = set.back();
        set.pop_back();
      }
      return 0;
    default:
      return 0;
  }
}

int option(Project& project, std::uint16_t number, int operation) {
  auto& set = project.options;
  const auto at = std::find(set.begin(), set.end(), number);
  switch (operation) {
    case kSetTest:
      return at != set.end() ? 1 : 0;
    case kSetAdd:
      // A number already present keeps its place.
      if (at == set.end()) set.insert(set.begin(), number);
      return 0;
    case kSetRemove:
      if (at != set.end()) set.erase(at);
      return 0;
    case kSetEmpty:
      set.clear();
      return 0;
    default:
      return 0;
  }
}
