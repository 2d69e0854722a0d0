// The exponent of the Henze-Zirkler pair term as a quadratic form.
#pragma once

#include <array>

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
