// The tone-curve block for AVX-512 (F and DQ); built with -mavx512f -mavx512dq.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 header reads a deliberately undefined register in its
// masked operations, which its own uninitialised-use warnings flag.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define Eigen spectrova_eigen_avx512
#include "calibration/tone_curve_block.hpp"

namespace spectrova::detail {

bool tone_curve_block_avx512(const double* in, double* out, const ToneCurve& curve) {
  return tone_curve_block(in, out, curve);
}

}  // namespace spectrova::detail
