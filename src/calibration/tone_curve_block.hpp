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

bool tone_curve_block(const double* in, double* out, const double* luma) {
  using Block = Eigen::Array<double, kToneCurveBlock, 1>;
  const Block l = (Eigen::Map<const Block>(in) + 1e-6).log();
  // The same operations in the same order as luma_curve, so that the only
  // differences come from log and exp themselves.
  const Block z = luma[0] + luma[1] * l + luma[2] * l * l + luma[3] * l * l * l;
  Eigen::Map<Block> curved(out);
  curved = z.exp();
  // A NaN anywhere makes both bounds NaN, and the comparison false.
  return curved.minCoeff<Eigen::PropagateNaN>() >= kToneCurveMin &&
         curved.maxCoeff<Eigen::PropagateNaN>() <= kToneCurveMax;
}

}  // namespace
}  // namespace spectrova::detail
