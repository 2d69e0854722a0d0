#include "calibration/infer_kernel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "spectrova/camera_model.hpp"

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

std::array<double, 3> scalar_model(const double* v, const Model& m) {
  const ToneCurve curve = m.curve();
  const double y[3] = {curve(v[0]), curve(v[1]), curve(v[2])};
  std::array<double, 3> out;
  for (int r = 0; r < 3; ++r) {
    out[r] = m.matrix[3 * r] * y[0] + m.matrix[3 * r + 1] * y[1] + m.matrix[3 * r + 2] * y[2];
  }
  return out;
}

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
// (plus |s L| outside the domain): the curve's condition number. The bound for
// an output channel adds a few units of that up through the matrix.
double tolerance(const double* v, const Model& m, int row) {
  const ToneCurve curve = m.curve();
  double bound = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double l = std::abs(std::log(v[c] + 1e-6));
    double condition = 1.0 + std::max(curve.slope_lo, curve.slope_hi) * l;
    for (int k = 1; k < 4; ++k) condition += k * std::abs(m.luma[k]) * std::pow(l, k);
    bound += std::abs(m.matrix[3 * row + c]) * curve(v[c]) * condition;
  }
  return 4.0 * std::numeric_limits<double>::epsilon() * bound;
}

TEST(InferKernel, EveryBuildAgreesWithTheScalarModel) {
  const std::vector<double> values = test_values();
  const std::size_t count = values.size() / 3;
  std::vector<double> out(values.size());
  for (const ToneCurveVariant& variant : tone_curve_variants()) {
    for (const Model& m : kModels) {
      apply_camera_model_row(values.data(), out.data(), count, m.curve(), m.matrix.data(),
                             variant.block);
      for (std::size_t p = 0; p < count; ++p) {
        const double* v = &values[3 * p];
        const std::array<double, 3> expected = scalar_model(v, m);
        for (int r = 0; r < 3; ++r) {
          const double got = out[3 * p + r];
          if (got == expected[r] || (std::isnan(got) && std::isnan(expected[r]))) continue;
          // Infinities and NaN come from the scalar formula itself, exactly.
          EXPECT_TRUE(std::isfinite(expected[r])) << variant.name << " x=" << v[r];
          EXPECT_NEAR(got, expected[r], tolerance(v, m, r))
              << variant.name << " v=(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
        }
      }
    }
  }
}

// The LUT exporters rely on it: the same triple gives the same bits wherever
// it sits, in a full block or in the padded tail.
TEST(InferKernel, ResultDoesNotDependOnThePlaceInTheRow) {
  const Model& m = kModels[4];
  std::vector<double> row;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> value(0.0, 1.5);
  for (std::size_t i = 0; i < 3 * 300; ++i) row.push_back(value(random));
  std::vector<double> out(row.size());
  apply_camera_model_row(row.data(), out.data(), 300, m.curve(), m.matrix.data());
  for (std::size_t p = 0; p < 300; ++p) {
    double alone[3];
    apply_camera_model_row(&row[3 * p], alone, 1, m.curve(), m.matrix.data());
    EXPECT_EQ(std::memcmp(alone, &out[3 * p], sizeof alone), 0) << p;
  }
}

}  // namespace
}  // namespace spectrova::detail
