// The middle and the high end of a set of measurements, computed one way wherever the program
// reports them, so two figures of the same kind never differ by a rule of rounding.
#pragma once

#include <vector>

namespace vopa::platform {

struct Spread {
  double median = 0, p95 = 0;
};

// The median of an even count is the mean of the two middle values; p95 is the nearest-rank
// percentile: the value at rank ceil(0.95 * n) of the sorted values (so the maximum up to 19
// values, the second largest from 20 to 39). Both are 0 without any value.
Spread medianAndP95(std::vector<double> values);

}  // namespace vopa::platform
