#include "lut/level_quantiser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace spectrova::detail {

namespace OCIO = OCIO_NAMESPACE;

namespace {

float from_bits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The per-pixel path's level of an encoded value: clipped to [0, 1] (NaN to
// 0), scaled in float and rounded half to even (the default rounding mode).
int level_of(float encoded) {
  const float clipped = encoded > 0.0f ? std::min(encoded, 1.0f) : 0.0f;
  return static_cast<int>(std::nearbyint(clipped * 255.0f));
}

}  // namespace

LevelQuantiser::LevelQuantiser(const OCIO::ConstCPUProcessorRcPtr& encoding, float scale) {
  // Every level k of every channel is bisected at once: candidate (k, c) sits
  // in channel c of pixel k, so one call of the processor moves them all.
  constexpr int kLevels = 256;
  std::array<std::array<std::uint32_t, kLevels>, 3> low{}, high{};
  for (auto& bounds : high) bounds.fill(kInfinity);  // q(+0) = 0 < k <= 255 = q(inf)
  std::vector<float> pixels(3 * kLevels);
  for (bool open = true; open;) {
    open = false;
    for (int k = 1; k < kLevels; ++k) {
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t middle = low[c][k] + (high[c][k] - low[c][k]) / 2;
        pixels[3 * k + c] = scale * from_bits(middle);
      }
    }
    if (encoding) {
      OCIO::PackedImageDesc image(pixels.data(), kLevels, 1, 3);
      encoding->apply(image);
    }
    for (int k = 1; k < kLevels; ++k) {
      for (int c = 0; c < 3; ++c) {
        if (high[c][k] - low[c][k] <= 1) continue;
        const std::uint32_t middle = low[c][k] + (high[c][k] - low[c][k]) / 2;
        (level_of(pixels[3 * k + c]) >= k ? high[c][k] : low[c][k]) = middle;
        open = open || high[c][k] - low[c][k] > 1;
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    for (int k = 1; k < kLevels; ++k) thresholds_[c][k] = from_bits(high[c][k]);
    thresholds_[c][kLevels] = std::numeric_limits<float>::infinity();
    // Thresholds of a rising curve rise; should the processor's float
    // arithmetic wobble at a level's edge, no threshold stays above the next.
    for (int k = kLevels - 2; k >= 1; --k) {
      thresholds_[c][k] = std::min(thresholds_[c][k], thresholds_[c][k + 1]);
    }
    start_[c].resize((kInfinity >> kBucketShift) + 1);
    int level = 0;
    for (std::uint32_t b = 0; b < start_[c].size(); ++b) {
      const float first = from_bits(b << kBucketShift);
      while (level < 255 && first >= thresholds_[c][level + 1]) ++level;
      start_[c][b] = static_cast<std::uint8_t>(level);
    }
  }
}

}  // namespace spectrova::detail
