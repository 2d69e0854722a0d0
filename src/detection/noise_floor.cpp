/*
 * Estimates a photograph's noise from the differences between horizontal neighbours and turns it
 * into a floor for sample levels. photograph_noise scales the largest per-channel median
 * difference into one pixel's standard deviation as a fraction of full scale. noise_floor
 * multiplies that by kNoiseFloorMultiple, keeps it at least one level, then caps it at the
 * caller's default.
 */
#include "detection/noise_floor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace spectrova::detail {
namespace {

// The median absolute difference of horizontal neighbours in each of the
// first three channels, counted in a histogram of levels (every pixel is
// visited once, nothing is sorted).
template <typename Channel>
double largest_median_difference(const cv::Mat& image, int levels) {
  const int channels = image.channels();
  double largest = 0.0;
  for (int c = 0; c < 3; ++c) {
    std::vector<std::int64_t> histogram(static_cast<std::size_t>(levels), 0);
    std::int64_t total = 0;
    for (int y = 0; y < image.rows; ++y) {
      const Channel* row = image.ptr<Channel>(y);
      // Only the first three channels are read; a fourth is skipped by the channel stride.
      for (int x = 1; x < image.cols; ++x) {
        const int d = std::abs(static_cast<int>(row[x * channels + c]) -
                               static_cast<int>(row[(x - 1) * channels + c]));
        ++histogram[static_cast<std::size_t>(d)];
        ++total;
      }
    }
    // An image narrower than two pixels has no neighbours and gives 0.
    if (total == 0) return 0.0;
    std::int64_t seen = 0;
    int median = 0;
    // Stops at the first level whose cumulative count reaches (total + 1) / 2: of the sorted
    // differences 0, 0, 1, 1 this picks 1.
    while (2 * (seen + histogram[static_cast<std::size_t>(median)]) < total + 1) {
      seen += histogram[static_cast<std::size_t>(median++)];
    }
    largest = std::max(largest, static_cast<double>(median));
  }
  return largest;
}

}  // namespace

double photograph_noise(const cv::Mat& image) {
  CV_Assert((image.depth() == CV_8U || image.depth() == CV_16U) &&
            (image.channels() == 3 || image.channels() == 4));
  const bool sixteen = image.depth() == CV_16U;
  const int levels = sixteen ? 65536 : 256;
  const double median = sixteen ? largest_median_difference<std::uint16_t>(image, levels)
                                : largest_median_difference<std::uint8_t>(image, levels);
  // 1.4826 turns a median absolute value into a standard deviation for normal noise, and a
  // difference of two pixels spreads sqrt(2) times wider; an 8-bit median of 2 gives about 0.0082.
  return 1.4826 * median / std::sqrt(2.0) / (levels - 1);
}

float noise_floor(const cv::Mat& image, float default_floor) {
  const double level = 1.0 / (image.depth() == CV_16U ? 65535.0 : 255.0);
  // One quantization step is the least noise a photograph can show; the cap on the next line still
  // applies after it.
  const double floor = std::max(kNoiseFloorMultiple * photograph_noise(image), level);
  return static_cast<float>(std::min<double>(floor, default_floor));
}

}  // namespace spectrova::detail
