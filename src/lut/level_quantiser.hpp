// Integer output levels of a per-channel encoding, without evaluating it per
// pixel: 8-bit levels (top 255) and 16-bit levels (top 65535).
//
// For a curve E that rises with its input, the output level
//   q(x) = round_half_even(top * clip(E(s * x), 0, 1))
// is a staircase in x: it is the number of thresholds t_1 <= ... <= t_top at
// or below x, where t_k is the smallest float with q(t_k) >= k. The thresholds
// are found once, by bisection over the float values (whose bit patterns are
// ordered like the values), through the very processor and float arithmetic
// the per-pixel path would use; so the staircase is that path's result, not an
// approximation of it.
//
// At run time the upper bits of x (sign, exponent and the leading bits of the
// mantissa) index a table holding q at the start of x's bucket, for the
// buckets from t_1's to t_top's. A bucket spans under 1% of its values for 8
// bits and at most 2^-13 of them for 16; the sRGB and BT.709 curves rise no
// faster than their input in proportion, and so cross few thresholds in a
// bucket (at most one 8-bit level, a few 16-bit ones), and a couple of
// comparisons finish.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <OpenColorIO/OpenColorIO.h>

namespace spectrova::detail {

template <typename Sample>
class LevelQuantiser {
  static_assert(std::is_same_v<Sample, std::uint8_t> || std::is_same_v<Sample, std::uint16_t>);

 public:
  static constexpr unsigned kTop = std::is_same_v<Sample, std::uint8_t> ? 255u : 65535u;

  // encoding: a processor that maps each channel by its own rising curve, or
  // null for none; scale multiplies x in float before the curve.
  LevelQuantiser(const OCIO_NAMESPACE::ConstCPUProcessorRcPtr& encoding, float scale);

  // q(x) of channel c (0, 1, 2 for R, G, B). Negative values and NaN give 0,
  // +inf the top level.
  Sample operator()(int c, float x) const {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // The sign set (NaN, negative values) gives 0, +inf the top.
    if (bits >= kInfinity) return bits == kInfinity ? Sample(kTop) : Sample(0);
    const std::uint32_t bucket = bits >> kBucketShift;
    const Channel& channel = channels_[c];
    if (bucket < channel.first_bucket) return 0;
    if (bucket - channel.first_bucket >= channel.start.size()) return Sample(kTop);
    unsigned level = channel.start[bucket - channel.first_bucket];
    // Two steps without a branch cover most buckets of these curves; the loop
    // is there for the rest.
    const float* t = channel.thresholds.data();
    level += x >= t[level + 1];
    level += x >= t[level + 1];
    while (x >= t[level + 1]) ++level;
    return static_cast<Sample>(level);
  }

 private:
  static constexpr std::uint32_t kInfinity = 0x7F800000u;
  // 7 bits of mantissa per bucket for 8 bits, 13 for 16.
  static constexpr int kBucketShift = std::is_same_v<Sample, std::uint8_t> ? 16 : 10;

  struct Channel {
    // thresholds[k]: t_k, k = 1..top; index 0 is unused and t_(top+1) is
    // +inf, which no value that reaches the table equals.
    std::vector<float> thresholds;
    // start[b]: q of the smallest value of bucket first_bucket + b, for the
    // buckets from t_1's to t_top's; below them q is 0, above them the top.
    std::uint32_t first_bucket = 0;
    std::vector<Sample> start;
  };
  std::array<Channel, 3> channels_;
};

extern template class LevelQuantiser<std::uint8_t>;
extern template class LevelQuantiser<std::uint16_t>;

}  // namespace spectrova::detail
