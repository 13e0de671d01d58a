// The goals the benchmarks check: each benchmark program adds its figures
// as rows to one file in the folder it runs in, and the last one prints them
// all as one table, each figure with its goal and whether it holds.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline constexpr const char* kGoalsFile = "bench-goals.txt";

struct Goal {
  std::string what;  // FAILED or DIFFER in it: the goal does not hold
  double value = 0;
  std::string unit;  // "x" for a ratio
  bool at_most = true;
  double limit = 0;
  bool holds() const {
    return what.find("FAILED") == std::string::npos && what.find("DIFFER") == std::string::npos &&
           (at_most ? value <= limit : value >= limit);
  }
};

// The first benchmark starts the file afresh; the others add to it.
inline void add_goal(const Goal& g, bool fresh = false) {
  std::ofstream out(kGoalsFile, fresh ? std::ios::trunc : std::ios::app);
  out << g.what << '\t' << g.value << '\t' << g.unit << '\t' << (g.at_most ? "<=" : ">=") << '\t'
      << g.limit << '\n';
}

inline std::vector<Goal> read_goals() {
  std::vector<Goal> goals;
  std::ifstream in(kGoalsFile);
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    Goal g;
    std::string value, op, limit;
    if (std::getline(row, g.what, '\t') && std::getline(row, value, '\t') &&
        std::getline(row, g.unit, '\t') && std::getline(row, op, '\t') &&
        std::getline(row, limit, '\t')) {
      g.value = std::stod(value);
      g.at_most = op == "<=";
      g.limit = std::stod(limit);
      goals.push_back(g);
    }
  }
  return goals;
}

// The table; false when a goal does not hold.
inline bool print_goals(const std::vector<Goal>& goals) {
  bool all = true;
  std::printf("\n%-58s %10s %12s  %s\n", "goal", "measured", "wanted", "holds");
  for (const Goal& g : goals) {
    char value[32], limit[32];
    std::snprintf(value, sizeof value, "%.3f%s", g.value, g.unit.c_str());
    std::snprintf(limit, sizeof limit, "%s %.3g%s", g.at_most ? "<=" : ">=", g.limit,
                  g.unit.c_str());
    std::printf("%-58s %10s %12s  %s\n", g.what.c_str(), value, limit, g.holds() ? "yes" : "NO");
    all = all && g.holds();
  }
  std::printf("%s\n", all ? "every goal holds" : "SOME GOALS DO NOT HOLD");
  return all;
}

}  // namespace bench
