// The tone curve of a block of values, compiled by Highway once for each
// instruction set below from this one source: foreach_target.h includes the
// file again for every target, each time inside that target's own namespace
// and function attributes, so the build needs no per-file flags. The kernel
// calls nothing but Highway's operations, themselves inside the target's
// namespace, so no function built with wide instructions can stand in, at
// link time, for one the baseline calls.

// The builds made here: AVX-512 (Highway's AVX3), AVX2 with FMA, SSE4, and the
// baseline every processor of the architecture runs. Later Highway releases
// add targets of their own; fixing the set keeps tone_curve_variants complete.
#define HWY_DISABLED_TARGETS (~(HWY_AVX3 | HWY_AVX2 | HWY_SSE4 | HWY_BASELINE_TARGETS))

// Highway's headers go in this order.
// clang-format off
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "calibration/tone_curve_block.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>
// clang-format on

#include <cstdint>
#include <vector>

#include "calibration/log_cubic_curve.hpp"

HWY_BEFORE_NAMESPACE();
namespace spectrova::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

bool curve_block(const double* HWY_RESTRICT in, double* HWY_RESTRICT out, const ToneCurve& curve) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  const V offset = hn::Set(d, 1e-6);
  const V one = hn::Set(d, 1.0);
  const V zero = hn::Zero(d);
  const V inf = hn::Inf(d);
  const V nan = hn::NaN(d);
  const V log_lo = hn::Set(d, curve.log_lo);
  const V log_hi = hn::Set(d, curve.log_hi);
  const V slope_lo = hn::Set(d, curve.slope_lo);
  const V slope_hi = hn::Set(d, curve.slope_hi);
  const V p0 = hn::Set(d, curve.p[0]);
  const V p1 = hn::Set(d, curve.p[1]);
  const V p2 = hn::Set(d, curve.p[2]);
  const V p3 = hn::Set(d, curve.p[3]);
  // exp(+-700) already lies outside [kToneCurveMin, kToneCurveMax], and
  // within +-700 Highway's Exp is in its domain (it is defined up to 706).
  const V exp_limit = hn::Set(d, 700.0);
  const V lowest = hn::Set(d, kToneCurveMin);
  const V highest = hn::Set(d, kToneCurveMax);

  auto in_range = hn::Eq(zero, zero);
  for (size_t i = 0; i < kToneCurveBlock; i += hn::Lanes(d)) {
    const V shifted = hn::Add(hn::LoadU(d, in + i), offset);
    // Highway's Log is defined on (0, DBL_MAX]. Elsewhere (x <= -1e-6, +inf,
    // NaN) the lane becomes NaN and the caller's scalar curve gives the
    // result; Log and Exp only ever see arguments inside their domains.
    const auto has_log = hn::And(hn::Gt(shifted, zero), hn::Lt(shifted, inf));
    const V l = hn::IfThenElse(has_log, hn::Log(d, hn::IfThenElse(has_log, shifted, one)), nan);
    // The same operations in the same order as ToneCurve, so that the only
    // differences come from log and exp themselves. A NaN fails both
    // comparisons and stays NaN.
    const auto below = hn::Lt(l, log_lo);
    const auto above = hn::Gt(l, log_hi);
    const V c = hn::IfThenElse(below, log_lo, hn::IfThenElse(above, log_hi, l));
    V z = hn::Add(hn::Add(hn::Add(p0, hn::Mul(p1, c)), hn::Mul(hn::Mul(p2, c), c)),
                  hn::Mul(hn::Mul(hn::Mul(p3, c), c), c));
    // At most one end term is not zero, so adding both is adding that one.
    z = hn::Add(z, hn::Add(hn::IfThenElseZero(below, hn::Mul(slope_lo, hn::Sub(l, log_lo))),
                           hn::IfThenElseZero(above, hn::Mul(slope_hi, hn::Sub(l, log_hi)))));
    const auto has_exp = hn::Le(hn::Abs(z), exp_limit);
    const V curved = hn::IfThenElse(has_exp, hn::Exp(d, hn::IfThenElseZero(has_exp, z)), nan);
    hn::StoreU(curved, d, out + i);
    // NaN fails both comparisons.
    in_range = hn::And(in_range, hn::And(hn::Ge(curved, lowest), hn::Le(curved, highest)));
  }
  return hn::AllTrue(d, in_range);
}

}  // namespace HWY_NAMESPACE
}  // namespace spectrova::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "calibration/highway_builds.hpp"

namespace spectrova::detail {

HWY_EXPORT(curve_block);

bool tone_curve_block(const double* in, double* out, const ToneCurve& curve) {
  return HWY_DYNAMIC_DISPATCH(curve_block)(in, out, curve);
}

const std::vector<ToneCurveVariant>& tone_curve_variants() {
  static const std::vector<ToneCurveVariant> variants =
      SPECTROVA_HIGHWAY_BUILDS(ToneCurveVariant, curve_block);
  return variants;
}

}  // namespace spectrova::detail
#endif  // HWY_ONCE
