/*
 * Computes the Gaussian pair sum G that the Henze-Zirkler statistic needs, with A the quadratic
 * form built from q and c. gaussian_pair_sum sends samples that form a lattice histogram to
 * lattice_pair_sum and otherwise groups identical samples and sums directly over the distinct
 * values. lattice_pair_sum, when told to choose, takes the cheapest estimate among direct
 * grouping, offset counts and histogram correlation. It falls back to the direct weighted sum when
 * the chosen lattice method exceeds its memory bound or correlation yields no value. The direct
 * sum's cost grows with the square of the distinct values.
 */
#include "statistics/quadratic_sums.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "statistics/histogram_correlation.hpp"
#include "statistics/lattice_histogram.hpp"
#include "statistics/offset_counts.hpp"
#include "statistics/quadratic_form.hpp"

namespace spectrova::detail {

namespace {

// Distinct sample values with their multiplicities; the pair sum over samples
// is the weighted pair sum over them.
struct WeightedPoints {
  // Parallel arrays: index u is one distinct value, and weight[u] is how many samples share it.
  std::vector<double> x, y, z, weight;
};

// G = sum_u w_u^2 + 2 sum_{u<v} w_u w_v exp(-A(p_u - p_v)).
double weighted_pair_sum(const WeightedPoints& p, const QuadraticForm& a) {
  const std::size_t count = p.weight.size();
  double total = 0.0;
  double diagonal = 0.0;
  for (std::size_t u = 0; u < count; ++u) {
    double row = 0.0;
    for (std::size_t v = u + 1; v < count; ++v) {
      // Each unordered pair is visited once and doubled on return: weights 2 and 3 give 2 x 2 x 3
      // x exp(-A) from the cross term.
      row += p.weight[v] * std::exp(-a(p.x[v] - p.x[u], p.y[v] - p.y[u], p.z[v] - p.z[u]));
    }
    total += p.weight[u] * row;
    // Pairs of identical samples contribute w_u squared, a term of exactly 1 each.
    diagonal += p.weight[u] * p.weight[u];
  }
  return 2.0 * total + diagonal;
}

// Groups identical samples, comparing bit patterns so that the order is total
// whatever the values (NaN included).
WeightedPoints group_identical(const std::vector<cv::Vec3d>& samples) {
  using Bits = std::array<std::uint64_t, 3>;
  std::vector<Bits> bits(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Copies the three doubles' bits; an array of three 64-bit words is the same 24 bytes.
    std::memcpy(bits[i].data(), samples[i].val, sizeof(Bits));
  }
  // Sorting the bit patterns makes identical samples adjacent; 0.0 and -0.0 differ in bits and so
  // form separate groups.
  std::sort(bits.begin(), bits.end());
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (i == 0 || bits[i] != bits[i - 1]) starts.push_back(i);
  }
  const std::size_t count = starts.size();
  WeightedPoints points{std::vector<double>(count), std::vector<double>(count),
                        std::vector<double>(count), std::vector<double>(count)};
  for (std::size_t u = 0; u < count; ++u) {
    const std::size_t start = starts[u];
    // A run ends at the next start, or at the end for the last group.
    const std::size_t end = u + 1 < count ? starts[u + 1] : bits.size();
    double value[3];
    std::memcpy(value, bits[start].data(), sizeof(value));
    points.x[u] = value[0];
    points.y[u] = value[1];
    points.z[u] = value[2];
    // The run length is the weight: three identical samples give weight 3.
    points.weight[u] = static_cast<double>(end - start);
  }
  return points;
}

WeightedPoints points_of(const LatticeHistogram& h) {
  std::array<std::vector<double>, 3> channels;
  for (int p = 0; p < 3; ++p) {
    // h.channels[p] names the sample channel held at position p, so the values return to x, y, z
    // order, in the 0 to 1 units of level / 255.
    std::vector<double>& values = channels[h.channels[p]];
    values.resize(h.keys.size());
    for (std::size_t u = 0; u < values.size(); ++u) values[u] = (h.low[p] + h.level(u, p)) / 255.0;
  }
  return {channels[0], channels[1], channels[2], h.counts};
}

// Run time in nanoseconds, fitted to the timings of bench/statistics.
double grouped_cost(const LatticeHistogram& h) {
  const double distinct = static_cast<double>(h.keys.size());
  // Quadratic in the distinct keys: 1000 keys estimate 5,000,000 ns.
  return 5.0 * distinct * distinct;
}

}  // namespace

double gaussian_pair_sum(const std::vector<cv::Vec3d>& samples, const cv::Matx33d& q, double c,
                         PairSumMethod method) {
  LatticeHistogram h;
  // lattice_histogram fills h only when the samples sit on the lattice; kGrouped skips it.
  if (method == PairSumMethod::kGrouped || !lattice_histogram(samples, h)) {
    return weighted_pair_sum(group_identical(samples), QuadraticForm(q, c));
  }
  return lattice_pair_sum(h, q, c, method);
}

double lattice_pair_sum(const LatticeHistogram& h, const cv::Matx33d& q, double c,
                        PairSumMethod method) {
  // The form reordered to the histogram's channel positions, for the lattice methods.
  const QuadraticForm by_position(q, c, h.channels);
  const HistogramCorrelation correlation(h, by_position);
  if (method == PairSumMethod::kAutomatic) {
    const double grouped = grouped_cost(h);
    const double offsets = offset_counts_cost(h);
    const double transforms = correlation.cost();
    // Ties favour grouping, then offset counts.
    method = grouped <= std::min(offsets, transforms) ? PairSumMethod::kGrouped
             : offsets <= transforms                  ? PairSumMethod::kOffsetCounts
                                                      : PairSumMethod::kCorrelation;
  }
  // Each lattice method within its memory bound; kGrouped where it is out of it.
  if (method == PairSumMethod::kCorrelation && correlation.cost() < INFINITY) {
    // An infinite cost marks a method beyond its memory bound; that case, or an empty result from
    // correlation, falls through to the direct sum.
    if (const std::optional<double> sum = correlation.pair_sum()) return *sum;
  } else if (method == PairSumMethod::kOffsetCounts && offset_counts_cost(h) < INFINITY) {
    return offset_counts_pair_sum(h, by_position);
  }
  // points_of restores channel order, so the unreordered form q applies here.
  return weighted_pair_sum(points_of(h), QuadraticForm(q, c));
}

}  // namespace spectrova::detail
