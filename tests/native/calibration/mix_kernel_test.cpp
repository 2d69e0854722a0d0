#include "calibration/mix_kernel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace spectrova::detail {
namespace {

// Each model's mix as its formula states it, with the magnitude of its sum
// (the sum of |product|) for the rounding bound.
struct Model {
  std::string name;
  int columns;
  const std::vector<MixVariant>& (*variants)();
  MixKernel dispatched;
  std::function<std::vector<double>(const double* y)> terms;
};

const std::vector<Model>& models() {
  static const std::vector<Model> all = {
      {"log-cubic", 3, log_cubic_mix_variants, log_cubic_mix,
       [](const double* y) {
         return std::vector<double>{y[0], y[1], y[2]};
       }},
      {"root-polynomial", 6, root_polynomial_mix_variants, root_polynomial_mix,
       [](const double* y) {
         return std::vector<double>{y[0],
                                    y[1],
                                    y[2],
                                    std::sqrt(y[0] * y[1]),
                                    std::sqrt(y[1] * y[2]),
                                    std::sqrt(y[0] * y[2])};
       }},
  };
  return all;
}

std::vector<double> random_values(std::size_t n, double lo, double hi, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(lo, hi);
  std::vector<double> values(n);
  for (double& v : values) v = value(random);
  return values;
}

// Every build gives the formula's result, to a unit in the last place or two
// (a build may fuse a product with its sum), over whole vectors of triples,
// and leaves fewer than a vector's worth to its caller untouched.
TEST(MixKernel, EveryBuildOfEveryModelMatchesItsFormula) {
  constexpr std::size_t kCount = 1001;
  for (const Model& model : models()) {
    const std::vector<double> m = random_values(3 * model.columns, -1.5, 2.0, 11);
    std::vector<double> curved = random_values(3 * kCount, 0.0, 1.5, 12);
    curved[0] = 0.0;  // a channel at zero: the root terms are zero
    for (const MixVariant& variant : model.variants()) {
      const std::string name = model.name + " " + variant.name;
      std::vector<double> out(3 * kCount, -7.0);
      const std::size_t done = variant.kernel(curved.data(), m.data(), out.data(), kCount);
      EXPECT_LE(done, kCount) << name;
      EXPECT_LT(kCount - done, 16u) << name;
      for (std::size_t i = 0; i < done; ++i) {
        const std::vector<double> terms = model.terms(&curved[3 * i]);
        for (int r = 0; r < 3; ++r) {
          double expected = 0.0, size = 0.0;
          for (int k = 0; k < model.columns; ++k) {
            expected += m[model.columns * r + k] * terms[k];
            size += std::abs(m[model.columns * r + k] * terms[k]);
          }
          EXPECT_NEAR(out[3 * i + r], expected, 4e-16 * size) << name << " " << i;
        }
      }
      for (std::size_t i = 3 * done; i < out.size(); ++i) EXPECT_EQ(out[i], -7.0) << name;
    }
  }
}

// mix_all does every triple, and a triple's bits do not depend on its place:
// in a whole vector, in the padded tail, or alone.
TEST(MixKernel, MixAllGivesEveryTripleTheSameBitsWherever) {
  constexpr std::size_t kCount = 37;  // no vector width divides it
  for (const Model& model : models()) {
    const std::vector<double> m = random_values(3 * model.columns, -1.5, 2.0, 5);
    const std::vector<double> curved = random_values(3 * kCount, 0.0, 1.5, 6);
    std::vector<double> out(3 * kCount, -7.0);
    mix_all(model.dispatched, m.data(), curved.data(), out.data(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
      double alone[3];
      mix_all(model.dispatched, m.data(), &curved[3 * i], alone, 1);
      EXPECT_EQ(std::memcmp(alone, &out[3 * i], sizeof alone), 0) << model.name << " " << i;
    }
  }
}

}  // namespace
}  // namespace spectrova::detail
