/*
 * Checks quantise_samples, which rounds samples onto a per-channel grid of 256 steps so that a
 * pair sum can run over integer levels. It must decline the inputs that are summed exactly. For
 * the other inputs, the test recomputes the steps, origins, levels and points it gives, and
 * compares its level-unit pair sum with a direct Gaussian sum over the moved points.
 */
#include "statistics/lattice_quantiser.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_sums.hpp"
#include "sample_sets.hpp"
#include "statistics/quadratic_sums.hpp"

namespace spectrova {
namespace {

using testing::sample_covariance;
using testing::sixteen_bit_patch;

struct SkippedCase {
  std::string name;
  std::vector<cv::Vec3d> samples;
};

// Declined: a patch already on the 8-bit lattice, a patch of 3000 distinct samples, and a patch
// with a NaN in one channel. Each is checked against a small identity covariance.
TEST(LatticeQuantiser, LeavesSamplesThatAreSummedExactly) {
  std::vector<cv::Vec3d> eight_bit = sixteen_bit_patch(1, 5000, 8.0);
  for (cv::Vec3d& x : eight_bit) {
    // Rounds every channel to the nearest of the 256 levels, so the patch lies on the 8-bit
    // lattice.
    for (int c = 0; c < 3; ++c) x[c] = std::round(x[c] * 255.0) / 255.0;
  }
  std::vector<cv::Vec3d> with_nan = sixteen_bit_patch(2, 5000, 8.0);
  with_nan[7][1] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<SkippedCase> cases = {
      {"8-bit samples", eight_bit},
      {"3000 distinct samples", sixteen_bit_patch(3, 3000, 8.0)},
      {"a NaN", with_nan},
  };
  for (const SkippedCase& c : cases) {
    EXPECT_FALSE(detail::quantise_samples(c.samples, cv::Matx33d::eye() * 1e-3)) << c.name;
  }
}

struct QuantisedCase {
  std::string name;
  std::vector<cv::Vec3d> samples;
};

TEST(LatticeQuantiser, MovesEachSampleByAtMostHalfAStepAndSumsTheMovedOnesExactly) {
  std::vector<QuantisedCase> cases = {
      {"noise 3", sixteen_bit_patch(4, 3500, 3.0)},
      {"noise 8 over an edge", sixteen_bit_patch(5, 3500, 8.0, true)},
      {"a far outlier", sixteen_bit_patch(6, 3500, 1.0)},
      {"a constant channel", sixteen_bit_patch(7, 3500, 2.0)},
  };
  // A red of 1.0 in one sample stretches that channel's range well past its noise, so the range
  // term can govern the step.
  cases[2].samples[10][0] = 1.0;
  // A constant blue channel has zero range, for which the expected step below is 1.0.
  for (cv::Vec3d& x : cases[3].samples) x[2] = 0.5;

  for (const QuantisedCase& c : cases) {
    const cv::Matx33d covariance = sample_covariance(c.samples);
    const std::optional<detail::QuantisedSamples> q =
        detail::quantise_samples(c.samples, covariance);
    ASSERT_TRUE(q) << c.name;
    cv::Vec3d low = c.samples.front();
    cv::Vec3d high = c.samples.front();
    for (const cv::Vec3d& x : c.samples) {
      for (int ch = 0; ch < 3; ++ch) {
        low[ch] = std::min(low[ch], x[ch]);
        high[ch] = std::max(high[ch], x[ch]);
      }
    }
    for (int ch = 0; ch < 3; ++ch) {
      const double range = high[ch] - low[ch];
      // The step is the larger of one eighth of the standard deviation and range / 255, so 255
      // steps from low always reach high. For example, sd 0.016 and range 0.2 give max(0.002,
      // 0.000784) = 0.002.
      const double step =
          range > 0.0 ? std::max(std::sqrt(covariance(ch, ch)) / 8.0, range / 255.0) : 1.0;
      EXPECT_DOUBLE_EQ(q->step[ch], step) << c.name << ", channel " << ch;
      EXPECT_EQ(q->low[ch], low[ch]) << c.name << ", channel " << ch;
    }
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        // levels stores each integer level k as k / 255, like an 8-bit sample. Each point is low +
        // k·step, and lies within half a step of its sample, plus slack for rounding.
        const double k = q->levels[i][ch] * 255.0;
        ASSERT_EQ(k, std::round(k)) << c.name << ", sample " << i;
        ASSERT_TRUE(k >= 0.0 && k <= 255.0) << c.name << ", sample " << i;
        ASSERT_DOUBLE_EQ(q->points[i][ch], q->low[ch] + k * q->step[ch]) << c.name;
        ASSERT_LE(std::fabs(q->points[i][ch] - c.samples[i][ch]), q->step[ch] * (0.5 + 1e-9))
            << c.name << ", sample " << i << ", channel " << ch;
      }
    }

    // The pair sum over the levels, with Q in level units, is the direct sum
    // over the moved samples.
    cv::Matx33d inverse;
    cv::invert(covariance, inverse, cv::DECOMP_SVD);
    cv::Matx33d in_levels;
    for (int r = 0; r < 3; ++r) {
      for (int s = 0; s < 3; ++s) {
        // Puts Q in level units: k levels apart means k·step apart in value, so entry (r, s) is
        // scaled by step_r·step_s. The factor 255 undoes the division by 255 in levels.
        in_levels(r, s) = inverse(r, s) * (255.0 * q->step[r]) * (255.0 * q->step[s]);
      }
    }
    const double direct = testing::direct_gaussian_pair_sum(q->points, inverse, 3.0);
    EXPECT_NEAR(detail::gaussian_pair_sum(q->levels, in_levels, 3.0), direct, 1e-9 * direct)
        << c.name;
  }
}

}  // namespace
}  // namespace spectrova
