/*
 * Checks the fast quadratic sums against the plain direct sums from testing::, to a relative 1e-9.
 * The skewness double sum is checked once per case, and the Gaussian pair sum under every
 * PairSumMethod at three scales. The sample sets are 8-bit-like patches full of repeated values
 * and continuous samples with exact repeats, the inputs where grouping equal samples changes the
 * work. The matrix q is the SVD inverse of the sample covariance.
 */
#include "statistics/quadratic_sums.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "direct_sums.hpp"
#include "sample_sets.hpp"

namespace spectrova {
namespace {

using testing::sample_covariance;
using testing::sample_mean;

// Patch-like samples: 8-bit values around a colour, so that many repeat.
std::vector<cv::Vec3d> eight_bit_patch(unsigned seed, int n, double noise, bool reciprocal) {
  // About one sample in five comes from the second colour, since `side` draws 0 with probability
  // 1/5. Each channel is rounded and clamped to a level in [0, 255].
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, noise);
  std::uniform_int_distribution<int> side(0, 4);
  std::vector<cv::Vec3d> samples(n);
  for (cv::Vec3d& x : samples) {
    // One sample in five from a second colour, as on a patch that straddles an edge.
    const cv::Vec3d centre =
        side(generator) == 0 ? cv::Vec3d(100, 120, 80) : cv::Vec3d(120, 90, 60);
    for (int c = 0; c < 3; ++c) {
      const double level = std::round(std::clamp(centre[c] + normal(generator), 0.0, 255.0));
      // `level * (1.0 / 255.0)` and `level / 255.0` can differ in the last bit for the same level.
      // The reciprocal cases therefore test sums over values that are equal in level but not
      // bitwise.
      x[c] = reciprocal ? level * (1.0 / 255.0) : level / 255.0;
    }
  }
  return samples;
}

// Continuous samples, some of them repeated exactly.
std::vector<cv::Vec3d> continuous_with_repeats(unsigned seed, int n) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.5, 0.02);
  std::vector<cv::Vec3d> samples(n);
  for (int i = 0; i < n; ++i) {
    // Every fourth sample (i % 4 == 3) copies samples[i / 2], which has a lower index and is
    // already set. For example, i = 3 copies samples[1], and i = 7 copies samples[3], itself a
    // copy of samples[1].
    samples[i] = i % 4 == 3 ? samples[i / 2]
                            : cv::Vec3d(normal(generator), normal(generator), normal(generator));
  }
  return samples;
}

using detail::PairSumMethod;
// All four methods, each with a name for failure messages. kAutomatic is checked as well as the
// three forced methods.
const std::vector<std::pair<PairSumMethod, std::string>> kMethods = {
    {PairSumMethod::kAutomatic, "automatic"},
    {PairSumMethod::kGrouped, "grouped"},
    {PairSumMethod::kOffsetCounts, "offset counts"},
    {PairSumMethod::kCorrelation, "correlation"}};

struct SumCase {
  std::string name;
  std::vector<cv::Vec3d> samples;
};

TEST(QuadraticSums, FastSumsMatchTheDirectSums) {
  std::vector<SumCase> cases;
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::string s = std::to_string(seed);
    cases.push_back({"8-bit, noise 1, seed " + s, eight_bit_patch(seed, 300, 1.0, false)});
    cases.push_back({"8-bit, noise 6, seed " + s, eight_bit_patch(seed, 500, 6.0, false)});
    cases.push_back({"8-bit times 1/255, seed " + s, eight_bit_patch(seed, 400, 3.0, true)});
    cases.push_back({"continuous, seed " + s, continuous_with_repeats(seed, 300)});
  }
  for (const SumCase& c : cases) {
    const cv::Vec3d mean = sample_mean(c.samples);
    cv::Matx33d q;
    // DECOMP_SVD gives a pseudo-inverse, so a near-singular covariance still yields a usable q.
    cv::invert(sample_covariance(c.samples), q, cv::DECOMP_SVD);
    const double skewness = testing::direct_skewness_double_sum(c.samples, mean, q);
    EXPECT_NEAR(detail::skewness_double_sum(c.samples, mean, q), skewness,
                1e-9 * std::fabs(skewness))
        << c.name;
    // Each scale is passed as the Gaussian's c and printed in the failure message.
    for (double scale : {0.5, 4.0, 16.0}) {
      const double pairs = testing::direct_gaussian_pair_sum(c.samples, q, scale);
      for (const auto& [method, method_name] : kMethods) {
        EXPECT_NEAR(detail::gaussian_pair_sum(c.samples, q, scale, method), pairs, 1e-9 * pairs)
            << c.name << ", c = " << scale << ", " << method_name;
      }
    }
  }
}

}  // namespace
}  // namespace spectrova
