#include "lut/level_quantiser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/levels.hpp"

namespace spectrova::detail {

namespace OCIO = OCIO_NAMESPACE;

namespace {

float from_bits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

template <typename Sample>
LevelQuantiser<Sample>::LevelQuantiser(const OCIO::ConstCPUProcessorRcPtr& encoding, float scale) {
  // Every level k of every channel is bisected at once: candidate (k, c) sits
  // in channel c of pixel k, so one call of the processor moves them all.
  constexpr std::size_t kLevels = std::size_t{kTop} + 1;
  std::array<std::vector<std::uint32_t>, 3> low, high;
  for (int c = 0; c < 3; ++c) {
    low[c].assign(kLevels, 0);
    high[c].assign(kLevels, kInfinity);  // q(+0) = 0 < k <= top = q(inf)
  }
  std::vector<float> pixels(3 * kLevels);
  for (bool open = true; open;) {
    open = false;
    for (std::size_t k = 1; k < kLevels; ++k) {
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t middle = low[c][k] + (high[c][k] - low[c][k]) / 2;
        pixels[3 * k + c] = scale * from_bits(middle);
      }
    }
    if (encoding) {
      OCIO::PackedImageDesc image(pixels.data(), static_cast<long>(kLevels), 1, 3);
      encoding->apply(image);
    }
    for (std::size_t k = 1; k < kLevels; ++k) {
      for (int c = 0; c < 3; ++c) {
        if (high[c][k] - low[c][k] <= 1) continue;
        const std::uint32_t middle = low[c][k] + (high[c][k] - low[c][k]) / 2;
        (level_of<Sample>(pixels[3 * k + c]) >= k ? high[c][k] : low[c][k]) = middle;
        open = open || high[c][k] - low[c][k] > 1;
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    Channel& channel = channels_[c];
    std::vector<float>& t = channel.thresholds;
    t.resize(kLevels + 1);
    for (std::size_t k = 1; k < kLevels; ++k) t[k] = from_bits(high[c][k]);
    t[kLevels] = std::numeric_limits<float>::infinity();
    // Thresholds of a rising curve rise; should the processor's float
    // arithmetic wobble at a level's edge, no threshold stays above the next.
    for (std::size_t k = kLevels - 2; k >= 1; --k) t[k] = std::min(t[k], t[k + 1]);
    channel.first_bucket = bits_of(t[1]) >> kBucketShift;
    const std::uint32_t last_bucket = std::min(bits_of(t[kTop]), kInfinity) >> kBucketShift;
    channel.start.resize(last_bucket - channel.first_bucket + 1);
    unsigned level = 0;
    for (std::size_t b = 0; b < channel.start.size(); ++b) {
      const float first =
          from_bits((channel.first_bucket + static_cast<std::uint32_t>(b)) << kBucketShift);
      while (level < kTop && first >= t[level + 1]) ++level;
      channel.start[b] = static_cast<Sample>(level);
    }
  }
}

template class LevelQuantiser<std::uint8_t>;
template class LevelQuantiser<std::uint16_t>;

}  // namespace spectrova::detail
