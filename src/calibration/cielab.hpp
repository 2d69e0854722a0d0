// CIE L*a*b* relative to the chart's D50 white, from and to linear sRGB (D65
// white) through Bradford adaptation: the one conversion the fit, the reports
// and the exporters share. Templated so that the fit's automatic derivatives
// pass through it.
//
//   XYZ_D50 = B^-1 S^-1 rgb           S: XYZ (D65) -> linear sRGB, B: Bradford D50 -> D65
//   f(t)    = t^(1/3)                 t > (6/29)^3
//           = (841/108) t + 4/29      otherwise (also for t < 0)
//   L* = 116 f(Y) - 16,  a* = 500 (f(X/Xw) - f(Y)),  b* = 200 (f(Y) - f(Z/Zw))
//
// Both branches of f are exact: the two meet at t = (6/29)^3 with the same value
// and slope, so the conversion is continuous with a continuous first derivative.
#pragma once

#include <array>
#include <cmath>

namespace spectrova::detail {

inline constexpr double kD50White[3] = {0.96422, 1.0, 0.82521};

// Linear sRGB (D65) to XYZ relative to D50 divided by the white, row by row:
// (S B)^-1 with the rows scaled by 1 / white.
inline constexpr double kLinearSrgbToXyzD50OverWhite[9] = {
    0.4522564285704824, 0.3993537549640538, 0.1483898008304263,   //
    0.2225044482986531, 0.7168785972038713, 0.0606169056695572,   //
    0.0168831807981868, 0.1176724908385270, 0.8654442998857458};  //

// The inverse, linear sRGB (D65) from XYZ relative to D50 (not divided by the
// white): S B, the product of the two matrices the references have always been
// converted with.
inline constexpr double kXyzD50ToLinearSrgb[9] = {
    3.133856047624,  -1.6168664938955, -0.4906147860271,  //
    -0.978768252303, 1.9161413675751,  0.0334540738144,   //
    0.0719452886371, -0.2289913726447, 1.4052426768478};  //

template <typename T>
T lab_f(const T& t) {
  using std::cbrt;
  if (t > T(216.0 / 24389.0)) return cbrt(t);
  return (T(24389.0 / 27.0) * t + T(16.0)) / T(116.0);
}

template <typename T>
T lab_f_inverse(const T& f) {
  if (f > T(6.0 / 29.0)) return f * f * f;
  return T(108.0 / 841.0) * (f - T(4.0 / 29.0));
}

// L*a*b* from XYZ relative to D50 already divided by the white (X/Xw, Y, Z/Zw).
template <typename T>
std::array<T, 3> lab_from_xyz_over_white(const T* t) {
  const T f[3] = {lab_f(t[0]), lab_f(t[1]), lab_f(t[2])};
  return {T(116.0) * f[1] - T(16.0), T(500.0) * (f[0] - f[1]), T(200.0) * (f[1] - f[2])};
}

template <typename T>
std::array<T, 3> linear_srgb_to_lab(const T* rgb) {
  const double* m = kLinearSrgbToXyzD50OverWhite;
  T t[3];
  for (int r = 0; r < 3; ++r) {
    t[r] = T(m[3 * r]) * rgb[0] + T(m[3 * r + 1]) * rgb[1] + T(m[3 * r + 2]) * rgb[2];
  }
  return lab_from_xyz_over_white(t);
}

template <typename T>
std::array<T, 3> lab_to_linear_srgb(const T* lab) {
  const T fy = (lab[0] + T(16.0)) / T(116.0);
  const T xyz[3] = {T(kD50White[0]) * lab_f_inverse(fy + lab[1] / T(500.0)), lab_f_inverse(fy),
                    T(kD50White[2]) * lab_f_inverse(fy - lab[2] / T(200.0))};
  const double* m = kXyzD50ToLinearSrgb;
  std::array<T, 3> rgb;
  for (int r = 0; r < 3; ++r) {
    rgb[r] = T(m[3 * r]) * xyz[0] + T(m[3 * r + 1]) * xyz[1] + T(m[3 * r + 2]) * xyz[2];
  }
  return rgb;
}

}  // namespace spectrova::detail
