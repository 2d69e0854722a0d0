// The one rounding of a value to an integer output level, shared by every
// path that makes 8- or 16-bit samples from float ones.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace spectrova::detail {

// v clipped to [0, 1] (NaN to 0), times the top level (255 or 65535) in float
// and rounded half to even (the default rounding mode).
template <typename Sample>
Sample level_of(float v) {
  static_assert(std::is_same_v<Sample, std::uint8_t> || std::is_same_v<Sample, std::uint16_t>);
  constexpr float kTop = std::is_same_v<Sample, std::uint8_t> ? 255.0f : 65535.0f;
  const float clipped = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
  return static_cast<Sample>(std::nearbyint(clipped * kTop));
}

}  // namespace spectrova::detail
