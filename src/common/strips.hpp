// Work on an image a strip of rows at a time, the strips spread over OpenCV's
// threads (cv::setNumThreads bounds them, as it does OpenCV's own functions).
// A strip holds about kStripPixels pixels: small enough that a float copy of
// it stays in the processor's cache, large enough to dwarf the cost of a task.
#pragma once

#include <algorithm>

#include <opencv2/core.hpp>

namespace spectrova::detail {

inline constexpr int kStripPixels = 1 << 16;

// Calls work(rows) for consecutive ranges of rows covering [0, rows), each
// once, possibly at the same time on several threads.
template <typename Work>
void for_each_strip(int rows, int cols, const Work& work) {
  const int strip = std::max(1, kStripPixels / std::max(cols, 1));
  const int strips = (rows + strip - 1) / strip;
  cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& range) {
    for (int s = range.start; s < range.end; ++s) {
      work(cv::Range(s * strip, std::min(rows, (s + 1) * strip)));
    }
  });
}

}  // namespace spectrova::detail
