/*
 * Checks how lattice_histogram counts 8-bit samples: it orders the channels, records their lowest
 * levels and extents, and packs each distinct level triple into one key with a count. Any channel
 * value that is not one of the levels 0 to 255 makes it refuse the whole set.
 */
#include "statistics/lattice_histogram.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace spectrova {
namespace {

// Builds a sample at exact 8-bit levels, each level divided by 255.
cv::Vec3d levels(int r, int g, int b) { return cv::Vec3d(r / 255.0, g / 255.0, b / 255.0); }

TEST(LatticeHistogram, CountsLevelsWidestChannelFirst) {
  // 33 / 255.0 and 33 * (1.0 / 255.0) are different doubles; both are level 33.
  const std::vector<cv::Vec3d> samples = {
      levels(33, 20, 30), cv::Vec3d(33 * (1.0 / 255.0), 20 * (1.0 / 255.0), 30 * (1.0 / 255.0)),
      levels(35, 20, 31), levels(33, 25, 30)};
  ASSERT_NE(samples[0][0], samples[1][0]);
  detail::LatticeHistogram h;
  ASSERT_TRUE(detail::lattice_histogram(samples, h));
  // The order runs from widest range to narrowest: green spans 20..25, red 33..35 and blue 30..31.
  // Low and extent follow that order, and extent is high minus low.
  EXPECT_EQ(h.channels, (std::array<int, 3>{1, 0, 2}));
  EXPECT_EQ(h.low, (std::array<int, 3>{20, 33, 30}));
  EXPECT_EQ(h.extent, (std::array<int, 3>{5, 2, 1}));
  // Positions (green - 20, red - 33, blue - 30).
  EXPECT_EQ(h.keys, (std::vector<std::uint32_t>{0, 2 << 8 | 1, 5 << 16}));
  EXPECT_EQ(h.counts, (std::vector<double>{2, 1, 1}));
  // Reads the second packed field of key 1, which is the red offset 35 - 33.
  EXPECT_EQ(h.level(1, 1), 2);
}

TEST(LatticeHistogram, RejectsValuesOffTheLattice) {
  struct Case {
    std::string name;
    double value;
  };
  const std::vector<Case> cases = {
      {"one ulp above a level", std::nextafter(10 / 255.0, 1.0)},
      {"between levels", 10.5 / 255.0},
      {"level 256", 256 / 255.0},
      {"level -1", -1 / 255.0},
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    std::vector<cv::Vec3d> samples(5, levels(10, 10, 10));
    // A single bad channel in one sample out of five is enough for refusal.
    samples[3][2] = c.value;
    detail::LatticeHistogram h;
    EXPECT_FALSE(detail::lattice_histogram(samples, h)) << c.name;
  }
}

}  // namespace
}  // namespace spectrova
