#include "calibration/log_cubic_curve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace spectrova::detail {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Model {
  std::array<double, 4> luma;
  std::array<double, 9> matrix;
  double lo = -kInf;  // the tone curve's domain; unbounded as in older files
  double hi = kInf;

  ToneCurve curve() const { return ToneCurve(luma.data(), lo, hi); }
};

const std::vector<Model> kModels = {
    {{0, 1, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {{0.3, 1.1, 0.05, 0.003}, {1.2, -0.15, -0.05, -0.1, 1.1, 0.0, 0.02, -0.2, 1.18}},
    {{0.1, 2.2, 0.1, 0.01}, {0.9, 0.3, -0.2, -0.4, 1.5, -0.1, 0.05, -0.6, 1.55}},
    {{-0.2, 0.45, -0.03, 0.001}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    // Bounded to a chart's range: a power law below 0.03 and above 0.95.
    {{0.3, 1.1, 0.05, 0.003}, {1.2, -0.15, -0.05, -0.1, 1.1, 0.0, 0.02, -0.2, 1.18}, 0.03, 0.95},
    {{0.2, 2.6, 0.4, 0.05}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.02, 0.9},
};

// Random channel values from deep shadow to above one, then grey triples of
// the edges: 0, 1, values above 1, the end of the logarithm's domain (-1e-6)
// and beyond it, values whose curve overflows or underflows, and no numbers.
std::vector<double> test_values() {
  std::vector<double> values;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> linear(0.0, 2.0);
  std::uniform_real_distribution<double> exponent(-40.0, 2.0);
  for (int i = 0; i < 60000; ++i)
    values.push_back(i % 2 ? linear(random) : std::exp(exponent(random)));
  for (double edge :
       {0.0, 1.0, 2.0, 255.0, 1e6, 1e-6, 1e-300, 4.9e-324, -5e-7, std::nextafter(-1e-6, 0.0), -1e-6,
        -1.0, 1e100, 1e300, kInf, -kInf, std::nan("")}) {
    values.insert(values.end(), 3, edge);
  }
  return values;
}

// Log and exp each stay within two units in the last place (eps) of the
// scalar functions. An error of one unit in L = ln(x + 1e-6) moves the exponent
// g(L) = p0 + p1 L + p2 L^2 + p3 L^3 (or its power-law continuation), and so the
// curved value's relative error, by about |L g'(L)| <= sum_k k |p_k| |L|^k units
// (plus |s L| outside the domain): the curve's condition number.
double tolerance(double x, const Model& m) {
  const ToneCurve curve = m.curve();
  const double l = std::abs(std::log(x + 1e-6));
  double condition = 1.0 + std::max(curve.slope_lo, curve.slope_hi) * l;
  for (int k = 1; k < 4; ++k) condition += k * std::abs(m.luma[k]) * std::pow(l, k);
  return 4.0 * std::numeric_limits<double>::epsilon() * curve(x) * condition;
}

TEST(LogCubicCurve, EveryBuildAgreesWithTheScalarCurve) {
  const std::vector<double> values = test_values();
  std::vector<double> out(values.size());
  for (const ToneCurveVariant& variant : tone_curve_variants()) {
    for (const Model& m : kModels) {
      const ToneCurve curve = m.curve();
      log_cubic_curve(values.data(), out.data(), values.size(), curve, variant.block);
      for (std::size_t i = 0; i < values.size(); ++i) {
        const double expected = curve(values[i]);
        const double got = out[i];
        if (got == expected || (std::isnan(got) && std::isnan(expected))) continue;
        // Infinities and NaN come from the scalar formula itself, exactly.
        EXPECT_TRUE(std::isfinite(expected)) << variant.name << " x=" << values[i];
        EXPECT_NEAR(got, expected, tolerance(values[i], m)) << variant.name << " x=" << values[i];
      }
    }
  }
}

// The LUT exporters rely on it: the same value gives the same bits wherever
// it sits, in a full block or in the padded tail, and in place as well.
TEST(LogCubicCurve, ResultDoesNotDependOnThePlaceInTheArray) {
  const Model& m = kModels[4];
  std::vector<double> row;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> value(0.0, 1.5);
  for (std::size_t i = 0; i < 3 * 300; ++i) row.push_back(value(random));
  std::vector<double> out(row.size());
  log_cubic_curve(row.data(), out.data(), row.size(), m.curve());
  std::vector<double> in_place = row;
  log_cubic_curve(in_place.data(), in_place.data(), in_place.size(), m.curve());
  EXPECT_EQ(std::memcmp(in_place.data(), out.data(), out.size() * sizeof(double)), 0);
  for (std::size_t i = 0; i < row.size(); ++i) {
    double alone;
    log_cubic_curve(&row[i], &alone, 1, m.curve());
    EXPECT_EQ(std::memcmp(&alone, &out[i], sizeof alone), 0) << i;
  }
}

}  // namespace
}  // namespace spectrova::detail
