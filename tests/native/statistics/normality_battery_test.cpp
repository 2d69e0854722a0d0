/*
 * Checks test_normality and combined_verdict. It covers the Shapiro, Mardia skewness, Mardia
 * kurtosis and Henze-Zirkler p-values and pass flags on too few samples, three samples, identical
 * samples, data holding a NaN and simulated patches. It also checks how the flags merge into the
 * overall verdict. The cases show that a p-value equal to alpha does not pass, and which
 * combinations of passing tests are enough.
 */
#include "statistics/normality_battery.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spectrova/statistics.hpp"

namespace spectrova {
namespace {

// Whatever the sample count, both per-channel Shapiro vectors hold exactly three entries.
void expect_three_entries(const NormalityTestResults& r, const std::string& name) {
  EXPECT_EQ(r.passes_shapiro_per_channel.size(), 3u) << name;
  EXPECT_EQ(r.shapiro_p_value_per_channel.size(), 3u) << name;
}

TEST(NormalityBattery, FewerThanThreeSamplesFailEverything) {
  // With 0, 1 or 2 samples every p-value is exactly 0 and every flag is false, including the
  // overall verdict.
  for (std::size_t n = 0; n <= 2; ++n) {
    const NormalityTestResults r =
        test_normality(std::vector<cv::Vec3d>(n, cv::Vec3d(0.1 * n, 0.2, 0.3)), 0.01);
    expect_three_entries(r, std::to_string(n));
    EXPECT_EQ(r.shapiro_p_value_per_channel, std::vector<double>(3, 0.0)) << n;
    EXPECT_EQ(r.passes_shapiro_per_channel, std::vector<bool>(3, false)) << n;
    EXPECT_FALSE(r.passes_mardia_skewness || r.passes_mardia_kurtosis || r.passes_henze_zirkler ||
                 r.overall_passes)
        << n;
    EXPECT_EQ(r.mardia_skewness_p_value, 0.0) << n;
    EXPECT_EQ(r.mardia_kurtosis_p_value, 0.0) << n;
    EXPECT_EQ(r.henze_zirkler_p_value, 0.0) << n;
  }
}

TEST(NormalityBattery, ThreeSamplesRestOnTheShapiroMajority) {
  // Channels on a straight line give p = 1 exactly; at alpha = 0.999 only they pass.
  struct Case {
    std::string name;
    std::vector<cv::Vec3d> samples;
    std::vector<bool> shapiro_passes;
  };
  const std::vector<Case> cases = {
      {"two straight channels",
       {{0.1, 0.2, 0.1}, {0.2, 0.4, 0.1}, {0.3, 0.6, 0.9}},
       {true, true, false}},
      {"one straight channel",
       {{0.1, 0.1, 0.2}, {0.2, 0.1, 0.2}, {0.3, 0.9, 0.8}},
       {true, false, false}},
  };
  for (const Case& c : cases) {
    const NormalityTestResults r = test_normality(c.samples, 0.999);
    EXPECT_EQ(r.passes_shapiro_per_channel, c.shapiro_passes) << c.name;
    EXPECT_EQ(r.mardia_skewness_p_value, 0.0) << c.name;
    EXPECT_EQ(r.mardia_kurtosis_p_value, 0.0) << c.name;
    EXPECT_EQ(r.henze_zirkler_p_value, 0.0) << c.name;
    EXPECT_FALSE(r.passes_mardia_skewness || r.passes_mardia_kurtosis || r.passes_henze_zirkler)
        << c.name;
    // In both cases the second channel's flag equals whether at least two of the three channels
    // pass. That majority alone decides the verdict, because the multivariate tests all give p = 0
    // at three samples.
    EXPECT_EQ(r.overall_passes, c.shapiro_passes[1]) << c.name;
  }
}

TEST(NormalityBattery, FourEqualSamples) {
  const std::vector<cv::Vec3d> samples(4, cv::Vec3d(0.5, 0.25, 0.75));
  // Identical samples have no spread. Shapiro reports 1 in each channel and skewness reports 1,
  // while kurtosis and Henze-Zirkler fail. The three Shapiro passes carry the verdict.
  const NormalityTestResults r = test_normality(samples, 0.01);
  expect_three_entries(r, "four equal");
  EXPECT_EQ(r.shapiro_p_value_per_channel, std::vector<double>(3, 1.0));
  EXPECT_EQ(r.passes_shapiro_per_channel, std::vector<bool>(3, true));
  EXPECT_EQ(r.mardia_skewness_p_value, 1.0);
  EXPECT_TRUE(r.passes_mardia_skewness);
  EXPECT_FALSE(r.passes_mardia_kurtosis);
  EXPECT_FALSE(r.passes_henze_zirkler);
  EXPECT_TRUE(r.overall_passes);

  // A p-value equal to alpha fails: at alpha = 1 nothing passes.
  const NormalityTestResults at_one = test_normality(samples, 1.0);
  EXPECT_EQ(at_one.passes_shapiro_per_channel, std::vector<bool>(3, false));
  EXPECT_FALSE(at_one.passes_mardia_skewness || at_one.overall_passes);
}

TEST(NormalityBattery, NanPValuesFail) {
  // Past 5000 samples the Shapiro test is not run; a NaN sample makes the
  // kurtosis and Henze-Zirkler p-values NaN and the skewness p-value 1.
  std::vector<cv::Vec3d> samples(5001);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Channels cycle through 17, 13 and 11 values, so every channel has spread across the 5001
    // samples.
    samples[i] = cv::Vec3d(0.001 * (i % 17), 0.002 * (i % 13), 0.003 * (i % 11));
  }
  samples[10][1] = std::numeric_limits<double>::quiet_NaN();
  const NormalityTestResults r = test_normality(samples, 0.01);
  EXPECT_TRUE(std::isnan(r.mardia_kurtosis_p_value));
  EXPECT_TRUE(std::isnan(r.henze_zirkler_p_value));
  EXPECT_EQ(r.mardia_skewness_p_value, 1.0);
  EXPECT_TRUE(r.passes_mardia_skewness);
  // A NaN p-value compares false against alpha, so the flags it feeds fail. The skewness pass
  // alone does not carry the verdict.
  EXPECT_FALSE(r.passes_mardia_kurtosis || r.passes_henze_zirkler || r.overall_passes);
}

TEST(NormalityBattery, NormalPatchPassesAndTwoColoursFail) {
  std::mt19937 generator(11);
  std::normal_distribution<double> noise(0.0, 3.0 / 255.0);
  std::vector<cv::Vec3d> normal(2000);
  std::vector<cv::Vec3d> two_colours(2000);
  for (std::size_t i = 0; i < normal.size(); ++i) {
    const cv::Vec3d e(noise(generator), noise(generator), noise(generator));
    normal[i] = cv::Vec3d(0.4, 0.5, 0.6) + e;
    // Both patches share the same noise per sample. In two_colours, every third sample sits at a
    // second colour 0.2 lower in each channel, giving a one-to-two mixture.
    two_colours[i] = (i % 3 == 0 ? cv::Vec3d(0.2, 0.3, 0.4) : cv::Vec3d(0.4, 0.5, 0.6)) + e;
  }
  const NormalityTestResults pass = test_normality(normal, 0.01);
  EXPECT_TRUE(pass.passes_henze_zirkler && pass.overall_passes);
  const NormalityTestResults fail = test_normality(two_colours, 0.01);
  EXPECT_FALSE(fail.passes_henze_zirkler || fail.passes_mardia_kurtosis || fail.overall_passes);
  // The mixture fails in every Shapiro channel too, not only in the multivariate tests.
  EXPECT_EQ(fail.passes_shapiro_per_channel, std::vector<bool>(3, false));
}

TEST(NormalityBattery, CombinedVerdict) {
  struct Case {
    std::string name;
    bool skewness, kurtosis, henze_zirkler;
    std::vector<bool> shapiro;
    bool expected;
  };
  // Henze-Zirkler alone, both Mardia tests, or two or more Shapiro channels are enough. One Mardia
  // test with one Shapiro channel is not.
  const std::vector<Case> cases = {
      {"nothing", false, false, false, {false, false, false}, false},
      {"Henze-Zirkler alone", false, false, true, {false, false, false}, true},
      {"both Mardia", true, true, false, {false, false, false}, true},
      {"skewness and one channel", true, false, false, {false, true, false}, false},
      {"kurtosis and one channel", false, true, false, {true, false, false}, false},
      {"two channels", false, false, false, {true, false, true}, true},
      {"three channels", false, false, false, {true, true, true}, true},
  };
  for (const Case& c : cases) {
    // Only the pass flags are filled in, so each expected verdict follows from those flags.
    NormalityTestResults r;
    r.passes_mardia_skewness = c.skewness;
    r.passes_mardia_kurtosis = c.kurtosis;
    r.passes_henze_zirkler = c.henze_zirkler;
    r.passes_shapiro_per_channel = c.shapiro;
    EXPECT_EQ(detail::combined_verdict(r), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace spectrova
