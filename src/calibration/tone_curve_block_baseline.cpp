// The tone-curve block for the instruction set of the rest of the library.
#include "calibration/tone_curve_block.hpp"

namespace spectrova::detail {

bool tone_curve_block_baseline(const double* in, double* out, const double* luma) {
  return tone_curve_block(in, out, luma);
}

}  // namespace spectrova::detail
