#include "calibration/infer_kernel.hpp"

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

struct Model {
  std::array<double, 4> luma;
  std::array<double, 9> matrix;
};

const std::vector<Model> kModels = {
    {{0, 1, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    {{0.3, 1.1, 0.05, 0.003}, {1.2, -0.15, -0.05, -0.1, 1.1, 0.0, 0.02, -0.2, 1.18}},
    {{0.1, 2.2, 0.1, 0.01}, {0.9, 0.3, -0.2, -0.4, 1.5, -0.1, 0.05, -0.6, 1.55}},
    {{-0.2, 0.45, -0.03, 0.001}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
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
  const double inf = std::numeric_limits<double>::infinity();
  for (double edge :
       {0.0, 1.0, 2.0, 255.0, 1e6, 1e-6, 1e-300, 4.9e-324, -5e-7, std::nextafter(-1e-6, 0.0), -1e-6,
        -1.0, 1e100, 1e300, inf, -inf, std::nan("")}) {
    values.insert(values.end(), 3, edge);
  }
  return values;
}

// Log and exp each stay within two units in the last place (eps) of the
// scalar functions. An error of one unit in L = ln(x + 1e-6) moves the exponent
// p(L) = p0 + p1 L + p2 L^2 + p3 L^3, and so the curved value's relative error,
// by about |L p'(L)| <= sum_k k |p_k| |L|^k units: the curve's condition number.
// The bound for an output channel adds a few units of that up through the matrix.
double tolerance(const double* v, const Model& m, int row) {
  double bound = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double l = std::abs(std::log(v[c] + 1e-6));
    double condition = 1.0;
    for (int k = 1; k < 4; ++k) condition += k * std::abs(m.luma[k]) * std::pow(l, k);
    bound += std::abs(m.matrix[3 * row + c]) * luma_curve(v[c], m.luma.data()) * condition;
  }
  return 4.0 * std::numeric_limits<double>::epsilon() * bound;
}

TEST(InferKernel, EveryBuildAgreesWithTheScalarModel) {
  const std::vector<double> values = test_values();
  const std::size_t count = values.size() / 3;
  std::vector<double> out(values.size());
  for (const ToneCurveVariant& variant : tone_curve_variants()) {
    for (const Model& m : kModels) {
      apply_camera_model_row(values.data(), out.data(), count, m.luma.data(), m.matrix.data(),
                             variant.block);
      for (std::size_t p = 0; p < count; ++p) {
        const double* v = &values[3 * p];
        const std::array<double, 3> expected =
            apply_camera_model(v, m.luma.data(), m.matrix.data());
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
  const Model& m = kModels[1];
  std::vector<double> row;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> value(0.0, 1.5);
  for (std::size_t i = 0; i < 3 * 300; ++i) row.push_back(value(random));
  std::vector<double> out(row.size());
  apply_camera_model_row(row.data(), out.data(), 300, m.luma.data(), m.matrix.data());
  for (std::size_t p = 0; p < 300; ++p) {
    double alone[3];
    apply_camera_model_row(&row[3 * p], alone, 1, m.luma.data(), m.matrix.data());
    EXPECT_EQ(std::memcmp(alone, &out[3 * p], sizeof alone), 0) << p;
  }
}

}  // namespace
}  // namespace spectrova::detail
