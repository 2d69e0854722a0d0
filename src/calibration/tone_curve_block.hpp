// The body of a tone-curve block, compiled once per instruction set by the
// tone_curve_block_*.cpp files. A file built with wider instructions renames
// the Eigen namespace before including this header, so that none of Eigen's
// inline functions compiled there can stand in, at link time, for the same
// function of the baseline build.
#pragma once

#include <Eigen/Core>

#include "calibration/infer_kernel.hpp"

namespace spectrova::detail {
namespace {

bool tone_curve_block(const double* in, double* out, const ToneCurve& curve) {
  using Block = Eigen::Array<double, kToneCurveBlock, 1>;
  const Block l = (Eigen::Map<const Block>(in) + 1e-6).log();
  // The same operations in the same order as ToneCurve, so that the only
  // differences come from log and exp themselves. A NaN fails both comparisons
  // and stays NaN.
  const auto below = l < curve.log_lo;
  const auto above = l > curve.log_hi;
  const Block c = below.select(curve.log_lo, above.select(curve.log_hi, l));
  const double* p = curve.p;
  const Block z = p[0] + p[1] * c + p[2] * c * c + p[3] * c * c * c;
  const Block ends = below.select(curve.slope_lo * (l - curve.log_lo), 0.0) +
                     above.select(curve.slope_hi * (l - curve.log_hi), 0.0);
  Eigen::Map<Block> curved(out);
  curved = (z + ends).exp();
  // A NaN anywhere makes both bounds NaN, and the comparison false.
  return curved.minCoeff<Eigen::PropagateNaN>() >= kToneCurveMin &&
         curved.maxCoeff<Eigen::PropagateNaN>() <= kToneCurveMax;
}

}  // namespace
}  // namespace spectrova::detail
