#pragma once
// What the benchmarks print: a figure of ours beside its anchor (the same
// work done by a plain tool or a plain program), both measured in the same
// run with the runs interleaved, as median and spread (lowest to highest).
// A comparison line starts with "RESULT", which scripts/bench-compare
// collects into one table:
//
//   RESULT <name> | ours <median> [<low>-<high>] <unit>
//          | anchor <median> [<low>-<high>] <unit> | ratio <r> | goal <text>
//
// (one line; broken here to fit).

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace quill::bench {

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

inline Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

inline std::string shown(const Spread& s, const char* unit) {
  char text[160];
  std::snprintf(text, sizeof text, "%.4g [%.4g-%.4g] %s", s.median, s.low, s.high, unit);
  return text;
}

// A figure with an anchor; the ratio is ours over the anchor's medians.
inline void printResult(const std::string& name, const Spread& ours, const Spread& anchor, const char* unit,
                        const std::string& goal) {
  std::printf("RESULT %s | ours %s | anchor %s | ratio %.2f | goal %s\n", name.c_str(), shown(ours, unit).c_str(),
              shown(anchor, unit).c_str(), anchor.median > 0 ? ours.median / anchor.median : 0.0, goal.c_str());
  std::fflush(stdout);
}

// A figure measured against a fixed bound instead of a program.
inline void printBound(const std::string& name, const Spread& ours, const char* unit, double bound,
                       const std::string& goal) {
  std::printf("RESULT %s | ours %s | anchor %.4g %s | ratio %.2f | goal %s\n", name.c_str(),
              shown(ours, unit).c_str(), bound, unit, bound > 0 ? ours.median / bound : 0.0, goal.c_str());
  std::fflush(stdout);
}

}  // namespace quill::bench
