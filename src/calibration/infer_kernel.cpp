/*
 * Applies a calibrated camera model to a row of RGB triples in blocks of kToneCurveBlock values:
 * each block goes through the vectorised tone curve, results outside range fall back to the scalar
 * curve, then the matrix mixes each triple.
 */
#include "calibration/infer_kernel.hpp"

#include <algorithm>

#include "spectrova/camera_model.hpp"

namespace spectrova::detail {

void apply_camera_model_row(const double* in, double* out, std::size_t count,
                            const ToneCurve& curve, const double* matrix, ToneCurveBlock block) {
  alignas(64) double curved[kToneCurveBlock];
  alignas(64) double padded[kToneCurveBlock];
  const std::size_t values = 3 * count;
  for (std::size_t start = 0; start < values; start += kToneCurveBlock) {
    const std::size_t n = std::min(kToneCurveBlock, values - start);
    const double* x = in + start;
    if (n < kToneCurveBlock) {
      // The tail goes through the same block code as the rest of the row.
      std::fill(std::copy(x, x + n, padded), padded + kToneCurveBlock, 0.5);
      x = padded;
    }
    if (!block(x, curved, curve)) {
      for (std::size_t i = 0; i < n; ++i) {
        // The negated test also catches NaN, which fails both comparisons.
        if (!(curved[i] >= kToneCurveMin && curved[i] <= kToneCurveMax)) {
          curved[i] = curve(x[i]);
        }
      }
    }
    double* o = out + start;
    // A block holds a whole number of triples, so no triple spans two blocks.
    for (std::size_t i = 0; i < n; i += 3, o += 3) {
      const double* y = curved + i;
      for (int r = 0; r < 3; ++r) {
        o[r] = matrix[3 * r] * y[0] + matrix[3 * r + 1] * y[1] + matrix[3 * r + 2] * y[2];
      }
    }
  }
}

}  // namespace spectrova::detail
