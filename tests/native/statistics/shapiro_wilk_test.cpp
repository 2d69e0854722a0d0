/*
 * Tests shapiro_wilk_test as a p-value function in four ways. It checks known values for tiny,
 * constant and evenly spaced inputs. It checks the accepted size range of 3 to 5000 values, where
 * 5001 values give 0.0. It checks that a NaN anywhere gives NaN. It checks that the input is left
 * unchanged and that the order of values does not matter.
 */
#include "spectrova/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace spectrova {
namespace {

// Returns 1.0, 2.0, ..., n.
std::vector<double> one_to(int n) {
  std::vector<double> values(n);
  std::iota(values.begin(), values.end(), 1.0);
  return values;
}

struct ShapiroCase {
  std::string name;
  std::vector<double> values;
  double expected;
  double tolerance;
};

TEST(ShapiroWilk, KnownValues) {
  std::vector<double> nine_ones_and_a_ten(9, 1.0);
  nine_ones_and_a_ten.push_back(10.0);
  // The tolerance of 0.0 on the first two cases demands exact results: two values give exactly 0
  // and fifty equal values give exactly 1. A single far value among nine equal ones gives a
  // p-value near 1.39e-5. 100 evenly spaced values, far flatter than a normal sample, give about
  // 0.0079.
  const std::vector<ShapiroCase> cases = {
      {"two values", {1.0, 2.0}, 0.0, 0.0},
      {"fifty equal values", std::vector<double>(50, 2.0), 1.0, 0.0},
      {"three values on a line", {0.1, 0.2, 0.3}, 1.0, 1e-15},
      {"1 to 10", one_to(10), 0.99516, 1e-5},
      {"nine ones and a ten", nine_ones_and_a_ten, 1.39e-5, 0.01e-5},
      {"1 to 100", one_to(100), 0.0079, 0.0001},
  };
  for (const ShapiroCase& c : cases) {
    EXPECT_NEAR(shapiro_wilk_test(c.values), c.expected, c.tolerance) << c.name;
  }
}

TEST(ShapiroWilk, TestsFromThreeToFiveThousandValues) {
  // Three values are the smallest count that yields a p-value strictly between 0 and 1.
  const double three = shapiro_wilk_test({0.3, 0.1, 0.25});
  EXPECT_GT(three, 0.0);
  EXPECT_LT(three, 1.0);
  std::mt19937 generator(7);
  std::normal_distribution<double> normal(0.5, 0.1);
  std::vector<double> values(5001);
  for (double& v : values) v = normal(generator);
  // The 5001 values are drawn from a normal, yet the result is exactly 0.0. Dropping one value
  // gives a p-value above 0.01, so the 0.0 comes from the count, not from the data.
  EXPECT_EQ(shapiro_wilk_test(values), 0.0);
  values.pop_back();
  EXPECT_GT(shapiro_wilk_test(values), 0.01);
}

TEST(ShapiroWilk, NanGivesNan) {
  std::vector<double> values = {0.42, 0.31, 0.55, 0.47, 0.29, 0.61, 0.38, 0.44, 0.52, 0.35};
  // A single NaN in the middle of otherwise ordinary values.
  values[4] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(shapiro_wilk_test(values)));
}

TEST(ShapiroWilk, IgnoresOrderAndKeepsInput) {
  std::vector<double> values = {0.42, 0.31, 0.55, 0.47, 0.29, 0.61, 0.38, 0.44, 0.52, 0.35};
  const std::vector<double> original = values;
  const double p = shapiro_wilk_test(values);
  // The vector passed in must be left unchanged, order included.
  EXPECT_EQ(values, original);
  std::reverse(values.begin(), values.end());
  EXPECT_DOUBLE_EQ(shapiro_wilk_test(values), p);
}

}  // namespace
}  // namespace spectrova
