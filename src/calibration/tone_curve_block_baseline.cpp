// The tone-curve block for the instruction set of the rest of the library.
#include "calibration/tone_curve_block.hpp"

namespace spectrova::detail {

bool tone_curve_block_baseline(const double* in, double* out, const ToneCurve& curve) {
  return tone_curve_block(in, out, curve);
}

}  // namespace spectrova::detail
