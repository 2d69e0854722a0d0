// The root-polynomial mix (mix_kernel.hpp): the square roots of the channels'
// products taken a vector at a time, and the eighteen products summed in the
// scalar order.
#define HWY_DISABLED_TARGETS (~(HWY_AVX3 | HWY_AVX2 | HWY_SSE4 | HWY_BASELINE_TARGETS))

// Highway's headers go in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "calibration/root_polynomial_mix.cpp"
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

std::size_t root_polynomial_mix_block(const double* HWY_RESTRICT curved,
                                      const double* HWY_RESTRICT matrix, double* HWY_RESTRICT out,
                                      std::size_t count) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  const std::size_t lanes = hn::Lanes(d);
  V m[18];
  for (int k = 0; k < 18; ++k) m[k] = hn::Set(d, matrix[k]);
  std::size_t i = 0;
  for (; i + lanes <= count; i += lanes) {
    V r, g, b;
    hn::LoadInterleaved3(d, curved + 3 * i, r, g, b);
    const V terms[6] = {
        r, g, b, hn::Sqrt(hn::Mul(r, g)), hn::Sqrt(hn::Mul(g, b)), hn::Sqrt(hn::Mul(r, b))};
    V rows[3];
    for (int row = 0; row < 3; ++row) {
      V sum = hn::Zero(d);
      for (int k = 0; k < 6; ++k) sum = hn::Add(sum, hn::Mul(m[6 * row + k], terms[k]));
      rows[row] = sum;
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

HWY_EXPORT(root_polynomial_mix_block);

std::size_t root_polynomial_mix(const double* curved, const double* matrix, double* out,
                                std::size_t count) {
  return HWY_DYNAMIC_DISPATCH(root_polynomial_mix_block)(curved, matrix, out, count);
}

const std::vector<MixVariant>& root_polynomial_mix_variants() {
  static const std::vector<MixVariant> variants =
      SPECTROVA_HIGHWAY_BUILDS(MixVariant, root_polynomial_mix_block);
  return variants;
}

}  // namespace spectrova::detail
#endif
