// The log-cubic model's tone curve: the cubic in log space the fit
// differentiates, the calibrated curve with its power-law ends, and the
// curve of many values at a time, with the logarithm and the exponential run
// on blocks of values by Highway's vector functions (tone_curve_block.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace spectrova::detail {

// Tone curve of one channel value x with the coefficients luma[0..3]:
//   y = exp(p0 + p1 L + p2 L^2 + p3 L^3),  L = ln(x + 1e-6)
// A template: the fit's automatic differentiation runs it.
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

// Forward mapping of one camera triple v, for the fit: tone curve per
// channel, then the matrix (nine entries, row by row).
template <typename T>
std::array<T, 3> apply_camera_model(const T* v, const T* luma, const T* matrix) {
  const T y[3] = {luma_curve(v[0], luma), luma_curve(v[1], luma), luma_curve(v[2], luma)};
  std::array<T, 3> out;
  for (int r = 0; r < 3; ++r) {
    out[r] = matrix[3 * r] * y[0] + matrix[3 * r + 1] * y[1] + matrix[3 * r + 2] * y[2];
  }
  return out;
}

// Values per block: 256 triples, a multiple of every SIMD width, small enough
// to stay in the first-level cache.
constexpr std::size_t kToneCurveBlock = 3 * 256;

// Curved values outside this range (or not a number) are recomputed with the
// scalar ToneCurve: the vectorised log and exp are only defined on part of
// the double range (log on positive finite numbers, exp up to 706), and near
// its ends they part from std::log and std::exp.
constexpr double kToneCurveMin = 1e-300;
constexpr double kToneCurveMax = 1e300;

// The tone curve of kToneCurveBlock values. Returns false when some result
// lies outside [kToneCurveMin, kToneCurveMax] or is not a number.
using ToneCurveBlock = bool (*)(const double* in, double* out, const ToneCurve& curve);

struct ToneCurveVariant {
  const char* name;
  ToneCurveBlock block;
};

// The tone-curve block built for the widest instruction set this processor
// runs, chosen at the first call.
bool tone_curve_block(const double* in, double* out, const ToneCurve& curve);

// The builds of the tone-curve block that this processor can run, widest
// first, for tests and benchmarks.
const std::vector<ToneCurveVariant>& tone_curve_variants();

// Writes the tone curve of n values of in to out (which may be in). A value's
// result does not depend on its place in the array. The logarithm and the
// exponential each stay within a few units in the last place of std::log and
// std::exp, so the result differs from the scalar ToneCurve by a few units in
// the last place times the curve's condition number |L g'(L)|, L = ln(x + 1e-6).
void log_cubic_curve(const double* in, double* out, std::size_t n, const ToneCurve& curve,
                     ToneCurveBlock block = tone_curve_block);

}  // namespace spectrova::detail
