#include "statistics/tail_probabilities.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace spectrova {
namespace {

TEST(TailProbabilities, ChiSquareTenDegreesOfFreedom) {
  struct Case {
    double statistic;
    double p;
    double relative_tolerance;
  };
  const std::vector<Case> cases = {
      // Table quantiles.
      {18.307038053275146, 0.05, 1e-9},
      {23.209251158954356, 0.01, 1e-9},
      // Past the reach of the bounded series: e^-x (1 + x + ... + x^4/24), x = A / 2.
      {300.0, 1.5547e-58, 1e-4},
      {5000.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(detail::chi_square_10_upper_tail(c.statistic), c.p, c.p * c.relative_tolerance)
        << c.statistic;
  }
  // Where the series still converges, 1 - P keeps only an absolute accuracy of
  // about 1e-12; past it the tail must not turn back towards 1.
  for (double statistic : {200.0, 240.0, 241.0, 260.0, 1e3, 1e6}) {
    EXPECT_LT(detail::chi_square_10_upper_tail(statistic), 1e-9) << statistic;
  }
  EXPECT_EQ(detail::chi_square_10_upper_tail(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_EQ(detail::chi_square_10_upper_tail(std::numeric_limits<double>::infinity()), 0.0);
}

TEST(TailProbabilities, NormalUpperTail) {
  EXPECT_DOUBLE_EQ(detail::normal_upper_tail(0.0), 0.5);
  EXPECT_NEAR(detail::normal_upper_tail(1.6448536269514722), 0.05, 1e-15);
  EXPECT_NEAR(detail::normal_upper_tail(-2.3263478740408408), 0.99, 1e-15);
}

}  // namespace
}  // namespace spectrova
