// The log-cubic mix (mix_kernel.hpp): the nine products of the 3x3 matrix
// summed in the scalar order.
#define HWY_DISABLED_TARGETS (~(HWY_AVX3 | HWY_AVX2 | HWY_SSE4 | HWY_BASELINE_TARGETS))

// Highway's headers go in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "calibration/log_cubic_mix.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <vector>

#include "calibration/mix_kernel.hpp"

HWY_BEFORE_NAMESPACE();
namespace spectrova::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::size_t log_cubic_mix_block(const double* HWY_RESTRICT curved,
                                const double* HWY_RESTRICT matrix, double* HWY_RESTRICT out,
                                std::size_t count) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  const std::size_t lanes = hn::Lanes(d);
  V m[9];
  for (int k = 0; k < 9; ++k) m[k] = hn::Set(d, matrix[k]);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    V r, g, b;
    hn::LoadInterleaved3(d, curved + 3 * i, r, g, b);
    V rows[3];
    for (int row = 0; row < 3; ++row) {
      // m0 r + m1 g + m2 b, left to right as the scalar formula adds them.
      rows[row] = hn::Add(hn::Add(hn::Mul(m[3 * row], r), hn::Mul(m[3 * row + 1], g)),
                          hn::Mul(m[3 * row + 2], b));
    }
    hn::StoreInterleaved3(rows[0], rows[1], rows[2], d, out + 3 * i);
  }
  return i;
}

}  // namespace HWY_NAMESPACE
}  // namespace spectrova::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "calibration/highway_builds.hpp"

namespace spectrova::detail {

HWY_EXPORT(log_cubic_mix_block);

std::size_t log_cubic_mix(const double* curved, const double* matrix, double* out,
                          std::size_t count) {
  return HWY_DYNAMIC_DISPATCH(log_cubic_mix_block)(curved, matrix, out, count);
}

const std::vector<MixVariant>& log_cubic_mix_variants() {
  static const std::vector<MixVariant> variants =
      SPECTROVA_HIGHWAY_BUILDS(MixVariant, log_cubic_mix_block);
  return variants;
}

}  // namespace spectrova::detail
#endif
