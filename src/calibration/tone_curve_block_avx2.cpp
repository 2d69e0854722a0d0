// The tone-curve block for AVX2 with FMA; built with -mavx2 -mfma.
#define Eigen spectrova_eigen_avx2
#include "calibration/tone_curve_block.hpp"

namespace spectrova::detail {

bool tone_curve_block_avx2(const double* in, double* out, const ToneCurve& curve) {
  return tone_curve_block(in, out, curve);
}

}  // namespace spectrova::detail
