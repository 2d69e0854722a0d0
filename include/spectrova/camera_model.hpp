// The camera colour model: a tone curve applied to each channel, followed by a
// 3x3 colour matrix, and the conversion of the chart's reference L*a*b* values
// to the fit's target space, linear sRGB (D65).
//
//   tone curve   L = ln(x + 1e-6),  y = exp(p0 + p1 L + p2 L^2 + p3 L^3)
//   forward map  out_r = sum_c M[r][c] * y_c            (no exposure, no clipping)
//   target       L*a*b* (D50) -> XYZ -> Bradford D50->D65 -> linear sRGB
//   weight       (1 + sqrt(a*^2 + b*^2) / 100) / (luminance(R, G, B) + 0.01)
//
// The four tone-curve coefficients (luma) are shared by all three channels; the
// matrix is given row by row, element (r, c) at position 3r + c.
//
// The cubic is fitted to the channel values of the chart, typically 0.03 to
// 0.95, and extrapolates badly: below the chart's black it can crush every
// shadow to 0, above its white it can explode. A calibration therefore keeps
// the domain [lo, hi] its fit saw and continues the curve outside it as a
// power law tangent to it in log-log space (ToneCurve below):
//
//   g(L) = p0 + p1 L + p2 L^2 + p3 L^3,   L_lo = ln(lo + 1e-6), L_hi = ln(hi + 1e-6)
//   s_e  = clamp(g'(L_e), 0.5, 3)          the slope at each end e
//   y    = exp(g(clamp(L, L_lo, L_hi)) + s_lo min(L - L_lo, 0) + s_hi max(L - L_hi, 0))
//
// Inside the domain this is exactly luma_curve; outside it is finite, positive
// and increasing for every x > -1e-6, and continuous at both ends.
//
// A second model, "root-polynomial" (SolveOptions::model), fits real cameras,
// whose sensitivities are no linear mix of the eye's, better off the chart: a
// monotone two-power tone curve shared by the channels, then a root-polynomial
// matrix of degree 2, fitted with residuals in CIELAB:
//
//   T(x) = w x^g1 + (1 - w) x^g2      on [0, hi], 0 < w < 1, g1, g2 > 0
//   T(x) = T(hi) (x / hi)^s            above hi, s = clamp(x T'(x) / T(x) at hi, 0.5, 3)
//   out  = M (T(r), T(g), T(b), sqrt(T(r) T(g)), sqrt(T(g) T(b)), sqrt(T(r) T(b)))
//
// with M a 3x6 matrix. The root terms scale like the values, so the model
// commutes with exposure; T cannot explode, and it is 0 at 0.
//
//   const double luma[4] = {0.0, 1.0, 0.0, 0.0};
//   const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
//   const double rgb[3] = {0.2, 0.4, 0.6};
//   std::array<double, 3> out = spectrova::apply_camera_model(rgb, luma, identity);
//   // out == {0.200001, 0.400001, 0.600001}
//
// Every function except whitening_matrix is a template over the scalar type:
// the fit's automatic differentiation runs luma_curve and apply_camera_model
// themselves. The target and its weight depend only on the chart's reference,
// so the fit evaluates them once per patch, in double, and holds them constant.
// Nothing here throws; a channel value of -1e-6 or below has no finite
// logarithm and the non-finite value propagates.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/core.hpp>

#include "spectrova/export.hpp"

namespace spectrova {

// Tone curve of one channel value x with the coefficients luma[0..3].
template <typename T>
T luma_curve(const T& x, const T* luma) {
  using std::exp;
  using std::log;
  const T l = log(x + T(1e-6));
  return exp(luma[0] + luma[1] * l + luma[2] * l * l + luma[3] * l * l * l);
}

// The calibrated tone curve: luma_curve inside the domain the fit saw, a power
// law outside it. A domain of (-inf, +inf) is luma_curve everywhere (a
// calibration saved before domains were kept).
//
// The end slopes are clamped to [0.5, 3]: in log-log space a linear (raw)
// camera has slope 1 and a display encoding (sRGB, Rec.709, gamma 2.2) has
// slopes between 1 and 2.4, so a camera's response lies well inside; a cubic's
// slope beyond that range at the chart's extremes is the start of the
// extrapolation running away, not the camera.
struct ToneCurve {
  static constexpr double kMinSlope = 0.5;
  static constexpr double kMaxSlope = 3.0;

  ToneCurve(const double* luma, double lo, double hi)
      : p{luma[0], luma[1], luma[2], luma[3]},
        log_lo(lo > -1e-6 ? std::log(lo + 1e-6) : -HUGE_VAL),
        log_hi(hi < HUGE_VAL ? std::log(hi + 1e-6) : HUGE_VAL),
        slope_lo(end_slope(log_lo)),
        slope_hi(end_slope(log_hi)) {}

  double operator()(double x) const {
    const double l = std::log(x + 1e-6);
    // NaN stays NaN through both (std::max and std::min return their first argument).
    const double c = std::min(std::max(l, log_lo), log_hi);
    // The same operations in the same order as luma_curve, so that inside the
    // domain (and everywhere when it is unbounded) the result is identical.
    double z = p[0] + p[1] * c + p[2] * c * c + p[3] * c * c * c;
    if (l < log_lo) z += slope_lo * (l - log_lo);
    if (l > log_hi) z += slope_hi * (l - log_hi);
    return std::exp(z);
  }

  double p[4];
  double log_lo, log_hi;      // ln(lo + 1e-6), ln(hi + 1e-6); -inf and +inf when unbounded
  double slope_lo, slope_hi;  // 0 at an unbounded end

 private:
  double end_slope(double l) const {
    if (!std::isfinite(l)) return 0.0;
    const double slope = p[1] + 2.0 * p[2] * l + 3.0 * p[3] * l * l;
    return std::min(std::max(slope, kMinSlope), kMaxSlope);
  }
};

// Forward mapping of one camera triple v: tone curve per channel, then the
// matrix (nine entries, row by row).
template <typename T>
std::array<T, 3> apply_camera_model(const T* v, const T* luma, const T* matrix) {
  const T y[3] = {luma_curve(v[0], luma), luma_curve(v[1], luma), luma_curve(v[2], luma)};
  std::array<T, 3> out;
  for (int r = 0; r < 3; ++r) {
    out[r] = matrix[3 * r] * y[0] + matrix[3 * r + 1] * y[1] + matrix[3 * r + 2] * y[2];
  }
  return out;
}

// Inverse of the CIE L*a*b* companding function, with the cube and the linear
// segment blended smoothly around t = 6/29 instead of switching there. The blend
// is part of how the fit's targets are defined, so calibrations depend on it:
//   w = (tanh(100 (t - 6/29)) + 1) / 2
//   f^-1(t) = w t^3 + (1 - w) (108/841) (t - 4/29)
template <typename T>
T smooth_lab_finv(const T& t) {
  using std::tanh;
  const T w = (tanh(T(100.0) * (t - T(0.20689655172413793))) + T(1.0)) / T(2.0);
  const T cube = t * t * t;
  const T linear = T(0.12841854934601665) * (t - T(0.13793103448275862));
  return w * cube + (T(1.0) - w) * linear;
}

// A reference L*a*b* colour (D50 white) to linear sRGB (D65 white), R, G, B.
// The result is neither clipped nor encoded and may leave [0, 1].
template <typename T>
std::array<T, 3> lab_to_linear_srgb(const T& l_star, const T& a_star, const T& b_star) {
  const T fy = (l_star + T(16.0)) / T(116.0);
  const T fx = fy + a_star / T(500.0);
  const T fz = fy - b_star / T(200.0);
  const T x = T(0.96422) * smooth_lab_finv(fx);
  const T y = smooth_lab_finv(fy);
  const T z = T(0.82521) * smooth_lab_finv(fz);

  // Bradford adaptation from D50 to D65.
  const T x65 = T(0.9555766) * x + T(-0.0230393) * y + T(0.0631636) * z;
  const T y65 = T(-0.0282895) * x + T(1.0099416) * y + T(0.0210077) * z;
  const T z65 = T(0.0122982) * x + T(-0.020483) * y + T(1.3299098) * z;

  return {T(3.2404542) * x65 + T(-1.5371385) * y65 + T(-0.4985314) * z65,
          T(-0.969266) * x65 + T(1.8760108) * y65 + T(0.041556) * z65,
          T(0.0556434) * x65 + T(-0.2040259) * y65 + T(1.0572252) * z65};
}

// Weight of a patch's colour residual: chromatic patches count more, and the
// division by luminance evens out dark and bright patches.
template <typename T>
T target_weight(const T& a_star, const T& b_star, const T& r, const T& g, const T& b) {
  using std::sqrt;
  const T chroma = sqrt(a_star * a_star + b_star * b_star);
  const T luminance = T(0.2126729) * r + T(0.7151522) * g + T(0.072175) * b;
  return (T(1.0) + chroma / T(100.0)) / (luminance + T(0.01));
}

// Symmetric inverse square root of a covariance, W = U diag(1/sqrt(max(w_i, 1e-12))) U^T
// from its singular value decomposition; each scale is bounded by 1e6.
SPECTROVA_API cv::Matx<double, 3, 3> whitening_matrix(const cv::Matx<double, 3, 3>& covariance);

}  // namespace spectrova
