// The exponent of the Henze-Zirkler pair term as a quadratic form.
#pragma once

#include <array>
#include <cmath>

#include <opencv2/core.hpp>

namespace spectrova::detail {

// c times the quadratic form of Q with the off-diagonal pairs folded together
// (only the symmetric part of Q counts), its axes in the order `axes` of the
// original ones.
struct QuadraticForm {
  double xx, yy, zz, xy, xz, yz;

  QuadraticForm(const cv::Matx33d& q, double c, const std::array<int, 3>& axes = {0, 1, 2})
      : xx(c * q(axes[0], axes[0])),
        yy(c * q(axes[1], axes[1])),
        zz(c * q(axes[2], axes[2])),
        xy(c * (q(axes[0], axes[1]) + q(axes[1], axes[0]))),
        xz(c * (q(axes[0], axes[2]) + q(axes[2], axes[0]))),
        yz(c * (q(axes[1], axes[2]) + q(axes[2], axes[1]))) {}

  double operator()(double x, double y, double z) const {
    return x * (xx * x + xy * y + xz * z) + y * (yy * y + yz * z) + zz * z * z;
  }

  // The form at an integer offset between 8-bit levels, -255 ... 255 each.
  double at_levels(int x, int y, int z) const {
    return (*this)(level_step(x), level_step(y), level_step(z));
  }

  // Along each axis, the largest offset in levels at which the form can still be
  // at most t (the half-widths of the box around the ellipsoid form <= t);
  // infinite where the form is not positive definite, or not a number.
  std::array<double, 3> level_reach(double t) const {
    // The box of {d : d' M d <= t} has half-widths sqrt(t (M^-1)_ii), and
    // (M^-1)_ii = cofactor_ii / det M.
    const double m[3][3] = {{xx, xy / 2, xz / 2}, {xy / 2, yy, yz / 2}, {xz / 2, yz / 2, zz}};
    const double cofactors[3] = {m[1][1] * m[2][2] - m[1][2] * m[2][1],
                                 m[0][0] * m[2][2] - m[0][2] * m[2][0],
                                 m[0][0] * m[1][1] - m[0][1] * m[1][0]};
    const double det = m[0][0] * cofactors[0] - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Only for a form far from singular (det at least 1e-9 of the product of
    // the diagonal, whatever the scale), where det and the cofactors carry a
    // relative error far below the margin of 0.1% given to the half-widths.
    const bool bounded =
        m[0][0] > 0.0 && m[1][1] > 0.0 && m[2][2] > 0.0 && det > 1e-9 * m[0][0] * m[1][1] * m[2][2];
    std::array<double, 3> reach;
    for (int i = 0; i < 3; ++i) {
      // In levels: the form takes d / 255.
      const double r = 255.0 * std::sqrt(t * cofactors[i] / det) * 1.001 + 1.0;
      reach[i] = bounded && r < 1e6 ? r : INFINITY;
    }
    return reach;
  }

 private:
  // d / 255.0, looked up: a division per term would cost more than the rest.
  static double level_step(int d) {
    static const std::array<double, 511> steps = [] {
      std::array<double, 511> s{};
      for (int i = 0; i < 511; ++i) s[i] = (i - 255) / 255.0;
      return s;
    }();
    return steps[d + 255];
  }
};

}  // namespace spectrova::detail
