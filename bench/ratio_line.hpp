// The one form in which every benchmark prints a figure beside its floor, a row of a Markdown
// table, so that `make bench` can gather the rows of all of them into one table at the end.
#pragma once

#include <errno.h>

#include <cstdio>
#include <string>

namespace bench {

inline constexpr const char* kRatioPrefix = "ratio |";

// "ratio | bench | figure | floor | 1.23x | goal |"; the bench is the program's own name.
inline void print_ratio_text(const std::string& figure, const std::string& floor,
                             const std::string& ratio, const std::string& goal = "") {
  std::printf("%s %s | %s | %s | %s | %s |\n", kRatioPrefix, program_invocation_short_name,
              figure.c_str(), floor.c_str(), ratio.c_str(), goal.c_str());
  std::fflush(stdout);
}

inline void print_ratio(const std::string& figure, const std::string& floor, double ratio,
                        const std::string& goal = "") {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  print_ratio_text(figure, floor, text, goal);
}

}  // namespace bench
