#include "statistics/offset_counts.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace spectrova::detail {

namespace {

// Largest table of offset counts built (64 MiB of doubles).
constexpr double kMaxOffsetTable = 1 << 23;

double offset_table_size(const LatticeHistogram& h) {
  return (h.extent[0] + 1.0) * (2.0 * h.extent[1] + 1.0) * (2.0 * h.extent[2] + 1.0);
}

}  // namespace

// The weights are added up per integer offset, then exp is taken once per
// offset in use. Keys ascend, so for u < v the offset at position 0 is never
// negative and the table holds offsets 0 ... e_0 there.
double offset_counts_pair_sum(const LatticeHistogram& h, const QuadraticForm& a) {
  const int* e = h.extent.data();
  const std::ptrdiff_t stride2 = 2 * e[2] + 1;
  const std::ptrdiff_t stride1 = (2 * e[1] + 1) * stride2;
  const std::size_t count = h.keys.size();
  std::vector<std::ptrdiff_t> index(count);
  for (std::size_t u = 0; u < count; ++u) {
    index[u] = h.level(u, 0) * stride1 + h.level(u, 1) * stride2 + h.level(u, 2);
  }
  // pairs[d0 * stride1 + (d1 + e1) * stride2 + d2 + e2]: sum of w_u w_v over u < v
  // with level offset d.
  std::vector<double> pairs(static_cast<std::size_t>(offset_table_size(h)), 0.0);
  const std::ptrdiff_t centre = e[1] * stride2 + e[2];
  const double* w = h.counts.data();
  double diagonal = 0.0;
  for (std::size_t u = 0; u < count; ++u) {
    const std::ptrdiff_t base = centre - index[u];
    for (std::size_t v = u + 1; v < count; ++v) pairs[base + index[v]] += w[u] * w[v];
    diagonal += w[u] * w[u];
  }
  double total = 0.0;
  std::size_t entry = 0;
  for (int d0 = 0; d0 <= e[0]; ++d0) {
    for (int d1 = -e[1]; d1 <= e[1]; ++d1) {
      for (int d2 = -e[2]; d2 <= e[2]; ++d2, ++entry) {
        if (pairs[entry] != 0.0) total += pairs[entry] * std::exp(-a.at_levels(d0, d1, d2));
      }
    }
  }
  return 2.0 * total + diagonal;
}

// Run time in nanoseconds, fitted to the timings of bench/statistics.
double offset_counts_cost(const LatticeHistogram& h) {
  const double table = offset_table_size(h);
  if (table > kMaxOffsetTable) return INFINITY;
  const double distinct = static_cast<double>(h.keys.size());
  return 0.8 * distinct * distinct + 2.0 * table + 5.0 * std::min(table, distinct * distinct / 2);
}

}  // namespace spectrova::detail
