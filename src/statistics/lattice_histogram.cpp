/*
 * Turns samples whose channels are exact 8-bit levels into a sparse level histogram. level_of
 * recognises each channel's level. lattice_histogram packs a sample's levels into a 24-bit key,
 * repacks the keys so the widest-spread channel comes first, radix-sorts them and merges equal
 * keys into counts. on_lattice runs the same level test without building anything.
 */
#include "statistics/lattice_histogram.hpp"

#include <algorithm>
#include <numeric>

namespace spectrova::detail {

namespace {

// Both spellings are tabled because a value produced as k / 255.0 need not equal k * (1.0 / 255.0)
// bit for bit.
struct Levels {
  std::array<double, 256> divided;
  std::array<double, 256> multiplied;
  Levels() {
    for (int k = 0; k < 256; ++k) {
      divided[k] = k / 255.0;
      multiplied[k] = k * (1.0 / 255.0);
    }
  }
};

// Ascending order by a three-pass radix sort of the 24-bit keys.
void sort_keys(std::vector<std::uint32_t>& keys) {
  std::vector<std::uint32_t> buffer(keys.size());
  for (int shift = 0; shift < 24; shift += 8) {
    std::array<std::size_t, 257> offsets{};
    // Bucket b is counted at b + 1 so that after the prefix sum offsets[b] is where bucket b
    // starts.
    for (std::uint32_t key : keys) ++offsets[((key >> shift) & 0xff) + 1];
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
    for (std::uint32_t key : keys) buffer[offsets[(key >> shift) & 0xff]++] = key;
    // Each pass is stable, so sorting by the lowest byte first leaves the keys ordered by all 24
    // bits after the third pass.
    keys.swap(buffer);
  }
}

// The level k of an 8-bit value v = k / 255 written as k / 255.0 or as
// k * (1.0 / 255.0); false for any other value.
bool level_of(double v, int& k) {
  static const Levels levels;
  const double scaled = v * 255.0;
  // The negated test also rejects NaN.
  if (!(scaled > -0.5 && scaled < 255.5)) return false;
  // Rounds to nearest on the range just checked.
  k = static_cast<int>(scaled + 0.5);
  // The range check keeps k within 0 ... 255. For example, v = 51 / 255.0 gives scaled 51 and k =
  // 51.
  return v == levels.divided[k] || v == levels.multiplied[k];
}

}  // namespace

bool on_lattice(const std::vector<cv::Vec3d>& samples) {
  int k = 0;
  for (const cv::Vec3d& x : samples) {
    for (int c = 0; c < 3; ++c) {
      if (!level_of(x[c], k)) return false;
    }
  }
  return true;
}

bool lattice_histogram(const std::vector<cv::Vec3d>& samples, LatticeHistogram& histogram) {
  histogram = LatticeHistogram();
  if (samples.empty()) return true;
  std::vector<std::uint32_t> keys(samples.size());
  std::array<int, 3> low{255, 255, 255};
  std::array<int, 3> high{0, 0, 0};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t key = 0;
    for (int c = 0; c < 3; ++c) {
      int k = 0;
      // A histogram that fails here stays the empty one assigned above.
      if (!level_of(samples[i][c], k)) return false;
      low[c] = std::min(low[c], k);
      high[c] = std::max(high[c], k);
      key = key << 8 | static_cast<std::uint32_t>(k);
    }
    keys[i] = key;
  }

  std::array<int, 3>& channels = histogram.channels;
  std::iota(channels.begin(), channels.end(), 0);
  std::stable_sort(channels.begin(), channels.end(),
                   [&](int a, int b) { return high[a] - low[a] > high[b] - low[b]; });
  for (int p = 0; p < 3; ++p) {
    histogram.low[p] = low[channels[p]];
    histogram.extent[p] = high[channels[p]] - low[channels[p]];
  }
  for (std::uint32_t& key : keys) {
    std::uint32_t packed = 0;
    for (int p = 0; p < 3; ++p) {
      const int c = channels[p];
      // Channel c sits at bits 16 - 8c of the original key. Subtracting low[c] makes each level
      // start at 0, matching histogram.low.
      packed = packed << 8 | ((key >> (16 - 8 * c) & 0xff) - static_cast<std::uint32_t>(low[c]));
    }
    key = packed;
  }
  sort_keys(keys);

  histogram.keys.clear();
  histogram.counts.clear();
  for (std::uint32_t key : keys) {
    // The keys are sorted, so equal keys are adjacent and each run becomes one entry with its
    // count.
    if (histogram.keys.empty() || histogram.keys.back() != key) {
      histogram.keys.push_back(key);
      histogram.counts.push_back(0.0);
    }
    histogram.counts.back() += 1.0;
  }
  return true;
}

}  // namespace spectrova::detail
