#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spectrova/statistics.hpp"
#include "statistics/normality_battery.hpp"

namespace spectrova {
namespace {

struct PatchShape {
  double noise = 1.0;      // standard deviation in 8-bit levels
  double ceiling = 255.0;  // the red channel clips here (levels)
  double texture = 0.0;    // every other sample this many levels brighter
  double shading = 0.0;    // brightness falls by this many levels across the patch
  int period = 2;          // the texture brightens one sample in this many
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
        (i % shape.period == 1 ? shape.texture : 0.0) - shape.shading * static_cast<double>(i) / n;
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

// Samples a detect of an 8-bit photograph keeps with its default thresholds.
constexpr double kLower = 0.01;
constexpr double kUpper = 0.99;

TEST(TestPatchNormality, PassesQuantisedNormalPatchesAndFailsThoseAPersonRejects) {
  struct Case {
    std::string name;
    std::vector<cv::Vec3d> samples;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"0.55 levels, 20,000 samples", eight_bit_patch(202, 20000, {0.55}), true},
      {"0.6 levels, 100,000 samples", eight_bit_patch(203, 100000, {0.6}), true},
      {"2 levels, 20,000 samples", eight_bit_patch(204, 20000, {2.0}), true},
      {"2 levels, 60 samples", eight_bit_patch(208, 60, {2.0}), true},
      // A fifth of the pixels 8 levels brighter (a neighbour bleeding in, a
      // pattern), and one in twenty 40 levels brighter (specks).
      {"two tones", eight_bit_patch(206, 20000, {1.0, 255.0, 8.0, 0.0, 5}), false},
      {"specks", eight_bit_patch(207, 20000, {1.0, 255.0, 40.0, 0.0, 20}), false},
      // Red at the ceiling in about a third of the pixels: kept only below it.
      {"red clipped", eight_bit_patch(205, 20000, {2.0, 121.0}), false},
  };
  for (const Case& c : cases) {
    std::vector<cv::Vec3d> kept;
    for (const cv::Vec3d& x : c.samples) {
      if (x[0] < 121.0 / 255.0 || c.name != "red clipped") kept.push_back(x);
    }
    // The clipped patch as detect keeps it: the pixels at 121 dropped, so
    // that the red channel ends at 120, the last level below the bound.
    const double upper = c.name == "red clipped" ? 120.5 / 255.0 : kUpper;
    const NormalityTestResults verdict = test_patch_normality(kept, 9, 0.01, kLower, upper);
    EXPECT_EQ(verdict.overall_passes, c.passes) << c.name;
  }
}

TEST(TestPatchNormality, AChannelAtABoundFailsWhateverTheBatterySays) {
  // A normal patch with one sample's channel set to a value: the patch fails
  // exactly when that value is within a step of a bound, the next level out
  // being one the samples were not kept at.
  const std::vector<cv::Vec3d> normal = eight_bit_patch(11, 2000, {2.0});
  ASSERT_TRUE(test_patch_normality(normal, 5, 0.01, 0.0, 1.0).overall_passes);
  struct Case {
    const char* name;
    int channel;
    double value;
    double lower;
    double upper;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"level 0, bounds 0 and 1", 2, 0.0, 0.0, 1.0, true},
      {"level 1, bounds 0 and 1", 2, 1.0 / 255.0, 0.0, 1.0, false},
      {"level 255, bounds 0 and 1", 0, 1.0, 0.0, 1.0, true},
      {"level 254, bounds 0 and 1", 0, 254.0 / 255.0, 0.0, 1.0, false},
      {"level 3, detect's bounds", 1, 3.0 / 255.0, kLower, kUpper, true},
      {"level 4, detect's bounds", 1, 4.0 / 255.0, kLower, kUpper, false},
      {"level 252, detect's bounds", 0, 252.0 / 255.0, kLower, kUpper, true},
      {"level 251, detect's bounds", 0, 251.0 / 255.0, kLower, kUpper, false},
  };
  for (const Case& c : cases) {
    std::vector<cv::Vec3d> samples = normal;
    samples[700][c.channel] = c.value;
    EXPECT_EQ(test_patch_normality(samples, 5, 0.01, c.lower, c.upper).overall_passes, !c.fails)
        << c.name;
  }
  // Off the 8-bit lattice (16-bit data) the step is 1/65535: detect keeps
  // 656 / 65535 and up, the first value above 0.01.
  // The 8-bit patch spread over its steps: (257 k + m) / 65535, m in [-127, 127].
  std::vector<cv::Vec3d> sixteen(normal.size());
  for (std::size_t j = 0; j < normal.size(); ++j) {
    for (int c = 0; c < 3; ++c) {
      const double m = static_cast<double>((3 * j + static_cast<std::size_t>(c)) % 255) - 127.0;
      sixteen[j][c] = (std::round(normal[j][c] * 65535.0) + m) / 65535.0;
    }
  }
  ASSERT_TRUE(test_patch_normality(sixteen, 5, 0.01, kLower, kUpper).overall_passes);
  for (const auto& [value, fails] :
       std::vector<std::pair<double, bool>>{{656.0, true}, {657.0, false}}) {
    std::vector<cv::Vec3d> samples = sixteen;
    samples[3][1] = value / 65535.0;
    EXPECT_EQ(test_patch_normality(samples, 5, 0.01, kLower, kUpper).overall_passes, !fails)
        << value;
  }

  // With one channel cut short at a bound the other two may carry the
  // battery: the verdict still fails.
  std::vector<cv::Vec3d> cut;
  for (const cv::Vec3d& x : eight_bit_patch(12, 20000, {3.0})) {
    if (x[2] < 64.0 / 255.0) cut.push_back(x);
  }
  const NormalityTestResults verdict = test_patch_normality(cut, 5, 0.01, kLower, 63.5 / 255.0);
  EXPECT_TRUE(detail::combined_verdict(verdict));
  EXPECT_FALSE(verdict.overall_passes);
}

TEST(TestPatchNormality, IsTheSameEveryTimeAndTestsASmallPatchWhole) {
  const std::vector<cv::Vec3d> samples = eight_bit_patch(21, 20000, {1.0});
  const NormalityTestResults first = test_patch_normality(samples, 17, 0.01);
  const NormalityTestResults again = test_patch_normality(samples, 17, 0.01);
  EXPECT_EQ(first.henze_zirkler_p_value, again.henze_zirkler_p_value);
  EXPECT_EQ(first.shapiro_p_value_per_channel, again.shapiro_p_value_per_channel);
  EXPECT_EQ(first.mardia_skewness_p_value, again.mardia_skewness_p_value);
  // Another patch draws other samples.
  EXPECT_NE(test_patch_normality(samples, 18, 0.01).henze_zirkler_p_value,
            first.henze_zirkler_p_value);

  // Up to kPatchNormalitySamples samples are all tested, with the jitter
  // dequantise_samples gives them, in another order.
  const std::vector<cv::Vec3d> few(samples.begin(), samples.begin() + kPatchNormalitySamples);
  const NormalityTestResults whole = test_patch_normality(few, 17, 0.01);
  const NormalityTestResults direct = test_normality(dequantise_samples(few, 17), 0.01);
  EXPECT_NEAR(whole.henze_zirkler_p_value, direct.henze_zirkler_p_value, 1e-9);
  EXPECT_NEAR(whole.mardia_kurtosis_p_value, direct.mardia_kurtosis_p_value, 1e-9);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(whole.shapiro_p_value_per_channel[c], direct.shapiro_p_value_per_channel[c], 1e-9);
  }
}

}  // namespace
}  // namespace spectrova
