// Spread: the values of one figure measured once per iteration, given as
// their median, minimum and maximum, so that ours and an anchor measured in
// turn are compared alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

class Spread {
 public:
  void add(double value) { values_.push_back(value); }

  double median() const {
    if (values_.empty()) return 0;
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  }
  double min() const { return values_.empty() ? 0 : *std::min_element(values_.begin(), values_.end()); }
  double max() const { return values_.empty() ? 0 : *std::max_element(values_.begin(), values_.end()); }

  // Counters "<name>_median", "<name>_min" and "<name>_max".
  void report(benchmark::State& state, const std::string& name) const {
    state.counters[name + "_median"] = median();
    state.counters[name + "_min"] = min();
    state.counters[name + "_max"] = max();
  }

 private:
  std::vector<double> values_;
};

}  // namespace bench
