#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spectrova/statistics.hpp"

namespace spectrova {
namespace {

struct PatchShape {
  double noise = 1.0;      // standard deviation in 8-bit levels
  double ceiling = 255.0;  // the red channel clips here (levels)
  double texture = 0.0;    // every other sample this many levels brighter
  double shading = 0.0;    // brightness falls by this many levels across the patch
};

// n samples around (120, 90, 60) of 255 with correlated Gaussian noise,
// quantised as an 8-bit photograph stores them.
std::vector<cv::Vec3d> eight_bit_patch(unsigned seed, int n, const PatchShape& shape) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, shape.noise);
  std::vector<cv::Vec3d> samples(n);
  for (int i = 0; i < n; ++i) {
    const double red = normal(generator);
    const cv::Vec3d e(red, 0.6 * red + 0.8 * normal(generator), normal(generator));
    const double shift =
        (i % 2 == 1 ? shape.texture : 0.0) - shape.shading * static_cast<double>(i) / n;
    const cv::Vec3d level(std::min(120.0 + shift + e[0], shape.ceiling), 90.0 + shift + e[1],
                          60.0 + shift + e[2]);
    for (int c = 0; c < 3; ++c) samples[i][c] = std::round(level[c]) / 255.0;
  }
  return samples;
}

TEST(DequantiseSamples, QuantisedNormalPatchesPassAndThoseAPersonRejectsFail) {
  // Noise of about half a level: the exact battery fails what is normal but
  // for its quantisation. Clipped, textured and shaded patches fail either way.
  struct Case {
    std::string name;
    std::vector<cv::Vec3d> samples;
    bool exact_passes;
    bool dequantised_passes;
  };
  const std::vector<Case> cases = {
      {"0.55 levels, 5,000 samples", eight_bit_patch(201, 5000, {0.55}), false, true},
      {"0.55 levels, 20,000 samples", eight_bit_patch(202, 20000, {0.55}), false, true},
      {"0.6 levels, 100,000 samples", eight_bit_patch(203, 100000, {0.6}), false, true},
      {"2 levels, 20,000 samples", eight_bit_patch(204, 20000, {2.0}), true, true},
      {"red clipped at its mean", eight_bit_patch(205, 20000, {2.0, 120.0}), false, false},
      {"textured", eight_bit_patch(206, 20000, {2.0, 255.0, 4.0}), false, false},
      {"shaded", eight_bit_patch(207, 20000, {2.0, 255.0, 0.0, 15.0}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_normality(c.samples, 0.01).overall_passes, c.exact_passes) << c.name;
    const std::vector<cv::Vec3d> moved = dequantise_samples(c.samples, 1);
    EXPECT_EQ(test_normality(moved, 0.01).overall_passes, c.dequantised_passes) << c.name;
  }
}

TEST(DequantiseSamples, MovesEachValueUniformlyWithinItsStepTheSameWayEveryTime) {
  const std::vector<cv::Vec3d> samples = eight_bit_patch(7, 20000, {2.0});
  const std::vector<cv::Vec3d> moved = dequantise_samples(samples, 3);
  ASSERT_EQ(moved.size(), samples.size());
  EXPECT_EQ(dequantise_samples(samples, 3), moved);
  // Another patch (seed) or another sample count draws another jitter.
  EXPECT_NE(dequantise_samples(samples, 4)[0], moved[0]);
  const std::vector<cv::Vec3d> fewer(samples.begin(), samples.end() - 1);
  EXPECT_NE(dequantise_samples(fewer, 3)[0], moved[0]);

  // Within half a step of the sample's own level; over the patch the offsets
  // (in levels) have mean 0 and variance 1/12, each within four standard
  // errors, and the channels do not move together.
  double sum = 0.0;
  double squares = 0.0;
  double products = 0.0;
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const cv::Vec3d offset = (moved[j] - samples[j]) * 255.0;
    for (int c = 0; c < 3; ++c) {
      ASSERT_LT(std::abs(offset[c]), 0.5) << j << ", " << c;
      sum += offset[c];
      squares += offset[c] * offset[c];
    }
    products += offset[0] * offset[1];
  }
  const double count = 3.0 * static_cast<double>(samples.size());
  EXPECT_NEAR(sum / count, 0.0, 4.0 * std::sqrt(1.0 / 12.0 / count));
  EXPECT_NEAR(squares / count, 1.0 / 12.0, 4.0 * std::sqrt(1.0 / 180.0 / count));
  EXPECT_NEAR(products / (count / 3.0), 0.0, 4.0 / 12.0 / std::sqrt(count / 3.0));
}

TEST(DequantiseSamples, LeavesSamplesOffTheEightBitLatticeAsTheyAre) {
  const std::vector<std::vector<cv::Vec3d>> cases = {
      {},
      {{0.5, 0.25, 1.0 / 65535.0}},
      // One channel of one sample off it keeps them all as they are.
      {{0.2, 0.4, 0.6}, {0.2, 0.4, 0.6 + 1e-9}, {0.4, 0.2, 0.6}},
  };
  for (const std::vector<cv::Vec3d>& samples : cases) {
    EXPECT_EQ(dequantise_samples(samples, 1), samples) << samples.size();
  }
}

}  // namespace
}  // namespace spectrova
