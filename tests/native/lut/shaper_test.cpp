#include "lut/shaper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lut_fixture.hpp"

namespace spectrova::testing {
namespace {

// s at x, linear between the table's entries as a consumer reads it.
double shape(const std::vector<double>& table, double x) {
  const double position = x * (table.size() - 1);
  const auto k = std::min(static_cast<std::size_t>(position), table.size() - 2);
  return table[k] + (position - k) * (table[k + 1] - table[k]);
}

// L* of the relative luminance y (CIE), written out here on its own.
double lightness(double y) {
  return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : 24389.0 / 27.0 * y;
}

TEST_F(LutTest, ShaperIsTheGreyAxisLightnessWithATenthOfTheIdentity) {
  // Every channel passes unchanged: m(x) = x D, so s(x) = 0.9 L*(x) / 100 + 0.1 x.
  const Solver linear = model({0, 1, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  for (const double domain : {1.0, 4.0}) {
    const detail::Shaper shaper(linear, domain, 4096);
    const std::vector<double>& table = shaper.table();
    for (const double x : {0.001, 0.01, 0.18, 0.5, 0.9}) {
      EXPECT_NEAR(shape(table, x), 0.9 * lightness(x) / 100 + 0.1 * x, 1e-4) << x << " " << domain;
    }
  }
}

// A grey axis that darkens (a negative matrix) or stays black has no lightness
// to follow: the lattice stays even.
TEST_F(LutTest, ShaperOfAGreyAxisThatDoesNotBrightenIsTheIdentity) {
  for (const double gain : {-1.0, 0.0}) {
    const detail::Shaper shaper(
        unchecked_model({0, 1, 0, 0}, {gain, 0, 0, 0, gain, 0, 0, 0, gain}), 1.0, 5);
    EXPECT_EQ(shaper.table(), (std::vector<double>{0, 0.25, 0.5, 0.75, 1})) << gain;
  }
}

// The lattice's inputs are where s takes the even coordinates m / (N - 1).
TEST_F(LutTest, LatticeInputsInvertTheShaper) {
  const Solver solver = camera();
  for (const double domain : {1.0, 4.0}) {
    const detail::Shaper shaper(solver, domain, 4096);
    const std::vector<double> inputs = shaper.lattice_inputs(17);
    ASSERT_EQ(inputs.size(), 17u);
    EXPECT_EQ(inputs.front(), 0.0);
    EXPECT_DOUBLE_EQ(inputs.back(), domain);
    for (int m = 0; m < 17; ++m) {
      EXPECT_NEAR(shape(shaper.table(), inputs[m] / domain), m / 16.0, 1e-9) << m;
      if (m > 0) {
        EXPECT_GT(inputs[m], inputs[m - 1]);
      }
    }
  }
}

}  // namespace
}  // namespace spectrova::testing
