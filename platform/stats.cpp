#include "platform/stats.h"

#include <algorithm>

namespace vopa::platform {

Spread medianAndP95(std::vector<double> values) {
  Spread s;
  const size_t n = values.size();
  if (n == 0) return s;
  std::sort(values.begin(), values.end());
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  // ceil(0.95 * n) in integers, so no rounding of 0.95 can move the rank.
  s.p95 = values[(95 * n + 99) / 100 - 1];
  return s;
}

}  // namespace vopa::platform
