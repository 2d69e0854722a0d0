/*
 * Checks the parts of the log-cubic camera fit one at a time, against worked numbers. It covers
 * the curve and the colour conversions, apply_camera_model as a curve followed by a matrix, and
 * how ToneCurve extends past its fitted domain. It also covers whitening_matrix and the two cost
 * functors the fit evaluates. kIdentityLuma and kIdentityMatrix make the model return each channel
 * as x + 1e-6, so most expectations here are the input plus that offset.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "calibration/cielab.hpp"
#include "calibration/log_cubic_curve.hpp"
#include "calibration/residuals.hpp"

namespace spectrova::detail {
namespace {

// With these coefficients the curve is exp(ln(x + 1e-6)), so x comes back as x + 1e-6: 0.25 gives
// 0.250001.
constexpr double kIdentityLuma[4] = {0.0, 1.0, 0.0, 0.0};
constexpr double kIdentityMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// value is a closure, so every case is evaluated inside the loop, and a failing case prints its
// name.
struct NumericCase {
  std::string name;
  std::function<double()> value;
  double expected;
  double tolerance;
};

TEST(CameraModel, NumericCases) {
  const auto srgb = [](double l, double a, double b, int channel) {
    const double lab[3] = {l, a, b};
    return lab_to_linear_srgb(lab)[channel];
  };
  // The three weight cases all fit (1 + chroma / 100) / (Y + 0.01), with Y the luminance of the
  // target. White gives 1 / 1.01 = 0.990099 and black gives 1 / 0.01 = 100. For a = 30, b = 40
  // (chroma 50) on grey 0.5, the result is 1.5 / (0.5 * coefficient sum + 0.01).
  const std::vector<NumericCase> cases = {
      {"luma identity", [] { return luma_curve(0.25, kIdentityLuma); }, 0.25 + 1e-6, 1e-15},
      {"luma cubic",
       [] {
         const double luma[4] = {0.1, 1.2, -0.05, 0.003};
         return luma_curve(0.5, luma);
       },
       // exp(0.1 + 1.2 L - 0.05 L^2 + 0.003 L^3), L = ln(0.500001)
       0.46916732988, 1e-10},
      {"white R", [&] { return srgb(100, 0, 0, 0); }, 1.0, 1e-7},
      {"white G", [&] { return srgb(100, 0, 0, 1); }, 1.0, 1e-7},
      {"white B", [&] { return srgb(100, 0, 0, 2); }, 1.0, 1e-7},
      {"grey 50 R", [&] { return srgb(50, 0, 0, 0); }, 0.184187, 1e-6},
      {"grey 50 G", [&] { return srgb(50, 0, 0, 1); }, 0.184187, 1e-6},
      {"grey 50 B", [&] { return srgb(50, 0, 0, 2); }, 0.184187, 1e-6},
      {"black R", [&] { return srgb(0, 0, 0, 0); }, 0.0, 1e-15},
      {"black B", [&] { return srgb(0, 0, 0, 2); }, 0.0, 1e-15},
      {"weight white", [] { return target_weight(0.0, 0.0, 1.0, 1.0, 1.0); }, 0.990099, 1e-6},
      {"weight black",
       [] {
         const double black[3] = {0.0, 0.0, 0.0};
         const std::array<double, 3> t = lab_to_linear_srgb(black);
         return target_weight(0.0, 0.0, t[0], t[1], t[2]);
       },
       100.0, 1e-9},
      {"weight chroma", [] { return target_weight(30.0, 40.0, 0.5, 0.5, 0.5); },
       1.5 / (0.5 * (0.2126729 + 0.7151522 + 0.072175) + 0.01), 1e-12},
  };
  for (const NumericCase& c : cases) {
    EXPECT_NEAR(c.value(), c.expected, c.tolerance) << c.name;
  }
}

TEST(CameraModel, IdentityModelAddsTheCurveOffset) {
  const double v[3] = {0.0, 0.3, 1.0};
  const std::array<double, 3> out = apply_camera_model(v, kIdentityLuma, kIdentityMatrix);
  // Even 0 maps to 1e-6, so the shifted logarithm inside the curve stays finite at black.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], v[c] + 1e-6, 1e-15);
}

TEST(CameraModel, MatrixRowsMixCurvedChannels) {
  const double v[3] = {0.2, 0.4, 0.6};
  // m is read row-major: out[r] is the sum over k of m[3r + k] * curved[k]. The three expectations
  // spell this out for the rows (1, 2, 3), (0, 1, 0) and (-1, 0, 0.5).
  const double m[9] = {1, 2, 3, 0, 1, 0, -1, 0, 0.5};
  const std::array<double, 3> out = apply_camera_model(v, kIdentityLuma, m);
  const double y[3] = {0.2 + 1e-6, 0.4 + 1e-6, 0.6 + 1e-6};
  EXPECT_NEAR(out[0], y[0] + 2 * y[1] + 3 * y[2], 1e-14);
  EXPECT_NEAR(out[1], y[1], 1e-14);
  EXPECT_NEAR(out[2], -y[0] + 0.5 * y[2], 1e-14);
}

// Curves of the kind fits produce, over a chart's range of channel values:
// cubic terms of both signs, one that explodes at 0 and one that collapses.
struct BoundedCurve {
  // luma is the fitted cubic, and [lo, hi] is the range of channel values it was fitted over.
  std::array<double, 4> luma;
  double lo, hi;
};

const std::vector<BoundedCurve> kFittedCurves = {
    {{0.3, 1.1, 0.05, 0.003}, 0.03, 0.95},     // raw-like
    {{0.1, 2.2, 0.1, 0.01}, 0.02, 0.9},        // display-encoded
    {{0.2, 2.6, 0.4, 0.05}, 0.035, 0.96},      // positive cubic: collapses below the chart
    {{0.5, 1.5, -0.3, -0.08}, 0.05, 0.93},     // negative cubic: explodes below the chart
    {{-0.1, 2.4, -0.15, -0.02}, 0.015, 0.99},  // negative cubic, steep highlights
};

TEST(ToneCurve, StaysSaneOutsideTheFittedDomain) {
  for (const BoundedCurve& c : kFittedCurves) {
    const ToneCurve curve(c.luma.data(), c.lo, c.hi);
    const std::string name = std::to_string(c.luma[2]) + "/" + std::to_string(c.luma[3]);
    const std::vector<double> inputs = {0.0, 1.0 / 255.0, c.lo / 2, c.lo, c.hi, 1.0, 4.0, 16.0};
    // The inputs rise from 0 to 16, so each output must be at least the one before. Starting below
    // 0 makes the first check ask only for a non-negative value.
    double previous = -1.0;
    for (const double x : inputs) {
      const double y = curve(x);
      EXPECT_TRUE(std::isfinite(y)) << name << " x=" << x;
      EXPECT_GE(y, 0.0) << name << " x=" << x;
      EXPECT_GE(y, previous) << name << " x=" << x;
      previous = y;
    }
    // Inside the domain the curve is the fitted cubic, bit for bit.
    for (const double x : {c.lo, 0.5 * (c.lo + c.hi), c.hi}) {
      // EXPECT_EQ rather than NEAR: inside [lo, hi], ToneCurve must evaluate exactly what
      // luma_curve does.
      EXPECT_EQ(curve(x), luma_curve(x, c.luma.data())) << name << " x=" << x;
    }
    // Continuous at both ends.
    for (const double end : {c.lo, c.hi}) {
      // nextafter toward 0 and toward 2 steps one representable double below and above each end; 2
      // lies past every hi here.
      EXPECT_NEAR(curve(std::nextafter(end, 0.0)), curve(end), 1e-12 * curve(end)) << name;
      EXPECT_NEAR(curve(std::nextafter(end, 2.0)), curve(end), 1e-12 * curve(end)) << name;
    }
    // Outside, a power law: its log-log slope is the clamped end slope.
    const double below =
        std::log(curve(c.lo / 2) / curve(c.lo)) / std::log((c.lo / 2 + 1e-6) / (c.lo + 1e-6));
    // The extension is a power law in x + 1e-6, the same shifted argument as the cubic. So the
    // log-log slope between lo / 2 and lo is taken on shifted values and must equal slope_lo.
    EXPECT_NEAR(below, curve.slope_lo, 1e-9) << name;
    // The slope below the domain is at least kMinSlope, and the slope above it at most kMaxSlope.
    EXPECT_GE(curve.slope_lo, ToneCurve::kMinSlope);
    EXPECT_LE(curve.slope_hi, ToneCurve::kMaxSlope);
  }
}

TEST(ToneCurve, AnUnboundedDomainIsTheCubicEverywhere) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const BoundedCurve& c : kFittedCurves) {
    // Infinite bounds leave nothing outside, so every input goes through the cubic, including
    // -1e-6 (the logarithm of 0) and infinity. NaN compares unequal to itself, hence the isnan
    // pair.
    const ToneCurve curve(c.luma.data(), -inf, inf);
    for (const double x : {0.0, 1.0 / 255.0, 0.5, 16.0, -1e-6, inf}) {
      const double expected = luma_curve(x, c.luma.data());
      const double got = curve(x);
      EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << x;
    }
  }
}

TEST(WhiteningMatrix, ScaledIdentityAndZero) {
  for (double variance : {1e-12, 1e-6, 0.04, 4.0}) {
    const cv::Matx33d w = whitening_matrix(cv::Matx33d::eye() * variance);
    const cv::Matx33d expected = cv::Matx33d::eye() * (1.0 / std::sqrt(variance));
    EXPECT_LE(cv::norm(w - expected), 1e-9 * expected(0, 0)) << variance;
  }
  const cv::Matx33d zero = whitening_matrix(cv::Matx33d::zeros());
  // A zero covariance gives 1e6 I, the same as a variance of 1e-12, so a patch with no measured
  // spread still gets a finite weight.
  EXPECT_LE(cv::norm(zero - cv::Matx33d::eye() * 1e6), 1e-6);
}

TEST(WhiteningMatrix, WhitensAFullCovariance) {
  const cv::Matx33d covariance(4.0, 1.0, 0.5, 1.0, 3.0, 0.2, 0.5, 0.2, 2.0);
  const cv::Matx33d w = whitening_matrix(covariance);
  // Symmetric, with w C wᵀ = I: w is the inverse symmetric square root of the covariance.
  EXPECT_LE(cv::norm(w - w.t()), 1e-12);
  EXPECT_LE(cv::norm(w * covariance * w.t() - cv::Matx33d::eye()), 1e-12);
}

TEST(Residuals, ExposureRatioScalesThePrediction) {
  const cv::Vec3d mean(0.3, 0.4, 0.5);
  const cv::Vec3d lab(50.0, 10.0, -10.0);
  const cv::Matx33d covariance = cv::Matx33d::eye();
  const std::array<double, 3> target = lab_to_linear_srgb(lab.val);
  // The fourth and fifth constructor arguments scale the prediction by their ratio: 1.5 / 1.5 = 1
  // in the first call and 1.5 / 3.0 = 0.5 in the second.
  const double weight = target_weight(10.0, -10.0, target[0], target[1], target[2]);

  // With the identity whitening the residual is weight * (prediction - target).
  double at_reference[3];
  double doubled[3];
  ColorCalibrationCost(mean, covariance, lab, 1.5, 1.5)(kIdentityLuma, kIdentityMatrix,
                                                        at_reference);
  ColorCalibrationCost(mean, covariance, lab, 3.0, 1.5)(kIdentityLuma, kIdentityMatrix, doubled);
  for (int c = 0; c < 3; ++c) {
    // Dividing by the weight and adding the target gives back the prediction: mean + 1e-6 at ratio
    // 1, and half of that at ratio 0.5.
    EXPECT_NEAR(at_reference[c] / weight + target[c], mean[c] + 1e-6, 1e-12);
    EXPECT_NEAR(doubled[c] / weight + target[c], (mean[c] + 1e-6) / 2, 1e-12);
  }
}

TEST(Residuals, WhiteningAppliesToTheDifference) {
  const cv::Vec3d mean(0.3, 0.4, 0.5);
  const cv::Vec3d lab(60.0, 0.0, 0.0);
  double unit[3];
  double scaled[3];
  ColorCalibrationCost(mean, cv::Matx33d::eye(), lab, 1, 1)(kIdentityLuma, kIdentityMatrix, unit);
  ColorCalibrationCost(mean, cv::Matx33d::eye() * 0.01, lab, 1, 1)(kIdentityLuma, kIdentityMatrix,
                                                                   scaled);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(scaled[c], 10.0 * unit[c], 1e-12);
}

TEST(Residuals, WhiteBalanceVanishesOnGreyWhateverTheRatio) {
  for (double exposure : {0.5, 1.0, 4.0}) {
    // Seeded with 1.0, so an exact 0 shows the functor wrote both entries. Equal channels curve to
    // equal values, so their differences vanish for any exposure.
    double residual[2] = {1.0, 1.0};
    WhiteBalanceCost(cv::Vec3d(0.4, 0.4, 0.4), exposure, 1.0)(kIdentityLuma, kIdentityMatrix,
                                                              residual);
    EXPECT_EQ(residual[0], 0.0);
    EXPECT_EQ(residual[1], 0.0);
  }
  double residual[2];
  WhiteBalanceCost(cv::Vec3d(0.5, 0.4, 0.1), 2.0, 1.0)(kIdentityLuma, kIdentityMatrix, residual);
  // The expected values are (0.5 - 0.4) / 2 and (0.4 - 0.1) / 2: channel differences scaled by 1.0
  // / 2.0, with the curve's 1e-6 offset cancelling in each difference.
  EXPECT_NEAR(residual[0], 0.05, 1e-12);
  EXPECT_NEAR(residual[1], 0.15, 1e-12);
}

}  // namespace
}  // namespace spectrova::detail
