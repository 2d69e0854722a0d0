#include "calibration/log_cubic_curve.hpp"

#include <algorithm>

namespace spectrova::detail {

void log_cubic_curve(const double* in, double* out, std::size_t n, const ToneCurve& curve,
                     ToneCurveBlock block) {
  alignas(64) double curved[kToneCurveBlock];
  alignas(64) double padded[kToneCurveBlock];
  for (std::size_t start = 0; start < n; start += kToneCurveBlock) {
    const std::size_t count = std::min(kToneCurveBlock, n - start);
    const double* x = in + start;
    if (count < kToneCurveBlock) {
      // The tail goes through the same block code as the rest of the values.
      std::fill(std::copy(x, x + count, padded), padded + kToneCurveBlock, 0.5);
      x = padded;
    }
    if (!block(x, curved, curve)) {
      for (std::size_t i = 0; i < count; ++i) {
        if (!(curved[i] >= kToneCurveMin && curved[i] <= kToneCurveMax)) {
          curved[i] = curve(x[i]);
        }
      }
    }
    // Through the buffer, so that out may be in.
    std::copy(curved, curved + count, out + start);
  }
}

}  // namespace spectrova::detail
