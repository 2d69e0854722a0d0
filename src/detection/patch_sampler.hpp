// Collects the accepted pixels of one patch of an 8-bit or 16-bit BGR photograph.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace spectrova::detail {

// The samples are those of the plain procedure: convert the whole photograph
// to RGB doubles with scale 1/255 (1/65535 for 16 bits), fill the patch's
// polygon into a mask the size of the photograph, and scan the polygon's
// bounding rectangle row by row for masked pixels whose channels all lie
// strictly between the thresholds. The sampler gets the same values in the
// same order without either whole-image buffer: every possible channel value
// (256 or 65536 of them) is converted once, the mask covers only the bounding
// rectangle, and pixels are read in place.
class PatchSampler {
 public:
  // image must be 8-bit or 16-bit with 3 (B, G, R) or 4 (B, G, R, alpha)
  // channels and outlive the sampler.
  PatchSampler(const cv::Mat& image, float lower_threshold, float upper_threshold);

  // The accepted pixels inside polygon as R, G, B on [0, 1], in scan order.
  std::vector<cv::Vec<double, 3>> sample(const std::array<cv::Point, 4>& polygon) const;

  // Why pixels inside polygon are not accepted: pixels inside it, those with a
  // channel at or above the upper threshold, and those (of the rest) with one
  // at or below the lower threshold.
  struct Counts {
    std::int32_t inside = 0;
    std::int32_t clipped = 0;
    std::int32_t dark = 0;
  };
  Counts count(const std::array<cv::Point, 4>& polygon) const;

  // The pixels inside polygon whose channels other than one are accepted, and
  // that one channel's bound: +1 when some of them have it at or above the
  // upper threshold, -1 when some have it at or below the lower one. Of the
  // three channels, the one whose set is largest among those with pixels past
  // one threshold only (a channel clipped in some pixels and crushed in others
  // bounds nothing); no samples (channel -1) when none has kMinimumPatchSamples.
  struct Censored {
    std::vector<cv::Vec<double, 3>> samples;
    int channel = -1;  // 0, 1, 2 for R, G, B
    std::int8_t bound = 0;
  };
  Censored sample_censored(const std::array<cv::Point, 4>& polygon) const;

 private:
  template <typename Channel>
  std::vector<cv::Vec<double, 3>> sample_region(const cv::Rect& region, const cv::Mat& mask) const;
  template <typename Channel>
  Censored censored_region(const cv::Rect& region, const cv::Mat& mask) const;
  template <typename Channel>
  Counts count_region(const cv::Rect& region, const cv::Mat& mask) const;
  // The polygon's bounding rectangle within the image and its mask there.
  cv::Rect region_of(const std::array<cv::Point, 4>& polygon, cv::Mat& mask) const;

  const cv::Mat& image_;
  // Indexed by channel value: the value on [0, 1], and whether it lies
  // strictly between the thresholds.
  std::vector<double> value_;
  // Bytes rather than std::vector<bool>: the scan reads them three per pixel.
  std::vector<unsigned char> accepted_;
  std::vector<unsigned char> clipped_;  // at or above the upper threshold
};

}  // namespace spectrova::detail
