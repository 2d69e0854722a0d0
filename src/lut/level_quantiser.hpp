// 8-bit output levels of a per-channel encoding, without evaluating it per pixel.
//
// For a curve E that rises with its input, the output level
//   q(x) = round_half_even(255 * clip(E(s * x), 0, 1))
// is a staircase in x: it is the number of thresholds t_1 <= ... <= t_255 at
// or below x, where t_k is the smallest float with q(t_k) >= k. The thresholds
// are found once, by bisection over the float values (whose bit patterns are
// ordered like the values), through the very processor and float arithmetic
// the per-pixel path would use; so the staircase is that path's result, not an
// approximation of it.
//
// At run time the upper bits of x (sign, exponent and seven bits of mantissa)
// index a table holding q at the start of x's bucket; a bucket spans less than
// 1% of its values, across which the sRGB and BT.709 curves rise by at most one
// level and the identity by at most two, so two comparisons finish.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <OpenColorIO/OpenColorIO.h>

namespace spectrova::detail {

class LevelQuantiser {
 public:
  // encoding: a processor that maps each channel by its own rising curve, or
  // null for none; scale multiplies x in float before the curve.
  LevelQuantiser(const OCIO_NAMESPACE::ConstCPUProcessorRcPtr& encoding, float scale);

  // q(x) of channel c (0, 1, 2 for R, G, B). Negative values and NaN give 0,
  // +inf 255.
  std::uint8_t operator()(int c, float x) const {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (bits >= kInfinity) return bits == kInfinity ? 255 : 0;  // NaN, negative: sign set
    unsigned level = start_[c][bits >> kBucketShift];
    // Two steps without a branch cover every bucket of these curves; the loop
    // is there for the rest, and is not taken.
    const float* t = thresholds_[c].data();
    level += x >= t[level + 1];
    level += x >= t[level + 1];
    while (x >= t[level + 1]) ++level;
    return static_cast<std::uint8_t>(level);
  }

 private:
  static constexpr std::uint32_t kInfinity = 0x7F800000u;
  static constexpr int kBucketShift = 16;

  // thresholds_[c][k]: t_k of channel c, k = 1..255; index 0 is unused and
  // t_256 is +inf, which no value that reaches the table equals.
  std::array<std::array<float, 257>, 3> thresholds_;
  // start_[c][b]: q of the smallest value of bucket b.
  std::array<std::vector<std::uint8_t>, 3> start_;
};

}  // namespace spectrova::detail
