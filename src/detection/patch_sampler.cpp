#include "detection/patch_sampler.hpp"

#include <opencv2/imgproc.hpp>

#include "spectrova/records.hpp"

namespace spectrova::detail {

namespace {

// Calls visit with each pixel of image inside the region whose mask (the
// region's size) is set, in scan order.
template <typename Channel, typename Visit>
void for_each_inside(const cv::Mat& image, const cv::Rect& region, const cv::Mat& mask,
                     Visit&& visit) {
  const int channels = image.channels();
  for (int y = 0; y < region.height; ++y) {
    const uchar* inside = mask.ptr<uchar>(y);
    const Channel* pixel = image.ptr<Channel>(region.y + y) + region.x * channels;
    for (int x = 0; x < region.width; ++x, pixel += channels) {
      if (inside[x] != 0) visit(pixel);
    }
  }
}

}  // namespace

PatchSampler::PatchSampler(const cv::Mat& image, float lower_threshold, float upper_threshold)
    : image_(image) {
  CV_Assert((image.depth() == CV_8U || image.depth() == CV_16U) &&
            (image.channels() == 3 || image.channels() == 4));
  const bool sixteen = image.depth() == CV_16U;
  const int levels = sixteen ? 65536 : 256;
  // The conversion itself, run on every possible value, so that each value is
  // bit for bit what a whole-image conversion gives.
  cv::Mat all(1, levels, sixteen ? CV_16U : CV_8U);
  for (int v = 0; v < levels; ++v) {
    if (sixteen) {
      all.at<ushort>(v) = static_cast<ushort>(v);
    } else {
      all.at<uchar>(v) = static_cast<uchar>(v);
    }
  }
  cv::Mat values;
  all.convertTo(values, CV_64F, 1.0 / (levels - 1), 0.0);
  const double lower = lower_threshold;
  const double upper = upper_threshold;
  value_.assign(values.ptr<double>(), values.ptr<double>() + levels);
  accepted_.resize(levels);
  clipped_.resize(levels);
  for (int v = 0; v < levels; ++v) {
    accepted_[v] = lower < value_[v] && value_[v] < upper;
    clipped_[v] = !(value_[v] < upper);
  }
}

template <typename Channel>
std::vector<cv::Vec<double, 3>> PatchSampler::sample_region(const cv::Rect& region,
                                                            const cv::Mat& mask) const {
  // Visits the accepted pixels in scan order; one pass counts them so that the
  // samples are allocated once, at their final size.
  auto for_each_accepted = [&](auto&& visit) {
    for_each_inside<Channel>(image_, region, mask, [&](const Channel* pixel) {
      if (accepted_[pixel[0]] && accepted_[pixel[1]] && accepted_[pixel[2]]) visit(pixel);
    });
  };
  size_t count = 0;
  for_each_accepted([&count](const Channel*) { ++count; });
  std::vector<cv::Vec<double, 3>> samples;
  samples.reserve(count);
  for_each_accepted([&](const Channel* bgr) {
    samples.emplace_back(value_[bgr[2]], value_[bgr[1]], value_[bgr[0]]);
  });
  return samples;
}

template <typename Channel>
PatchSampler::Counts PatchSampler::count_region(const cv::Rect& region, const cv::Mat& mask) const {
  Counts counts;
  for_each_inside<Channel>(image_, region, mask, [&](const Channel* pixel) {
    ++counts.inside;
    if (clipped_[pixel[0]] || clipped_[pixel[1]] || clipped_[pixel[2]]) {
      ++counts.clipped;
    } else if (!(accepted_[pixel[0]] && accepted_[pixel[1]] && accepted_[pixel[2]])) {
      ++counts.dark;
    }
  });
  return counts;
}

template <typename Channel>
PatchSampler::Censored PatchSampler::censored_region(const cv::Rect& region,
                                                     const cv::Mat& mask) const {
  // RGB channel c is BGR element 2 - c.
  // Per RGB channel: pixels whose other two channels are accepted, and of
  // those, how many have this one clipped and how many crushed.
  std::array<std::int64_t, 3> qualifying{}, above{}, below{};
  for_each_inside<Channel>(image_, region, mask, [&](const Channel* bgr) {
    const bool ok[3] = {accepted_[bgr[2]] != 0, accepted_[bgr[1]] != 0, accepted_[bgr[0]] != 0};
    for (int c = 0; c < 3; ++c) {
      if (!ok[(c + 1) % 3] || !ok[(c + 2) % 3]) continue;
      ++qualifying[c];
      if (ok[c]) continue;
      if (clipped_[bgr[2 - c]]) {
        ++above[c];
      } else {
        ++below[c];
      }
    }
  });
  Censored result;
  std::int64_t best = kMinimumPatchSamples - 1;
  for (int c = 0; c < 3; ++c) {
    if ((above[c] > 0) == (below[c] > 0) || qualifying[c] <= best) continue;
    best = qualifying[c];
    result.channel = c;
    result.bound = above[c] > 0 ? 1 : -1;
  }
  if (result.channel < 0) return result;
  const int a = 2 - (result.channel + 1) % 3;  // the BGR elements of the other two
  const int b = 2 - (result.channel + 2) % 3;
  result.samples.reserve(static_cast<std::size_t>(best));
  for_each_inside<Channel>(image_, region, mask, [&](const Channel* bgr) {
    if (accepted_[bgr[a]] && accepted_[bgr[b]]) {
      result.samples.emplace_back(value_[bgr[2]], value_[bgr[1]], value_[bgr[0]]);
    }
  });
  return result;
}

cv::Rect PatchSampler::region_of(const std::array<cv::Point, 4>& polygon, cv::Mat& mask) const {
  const cv::Rect region = cv::boundingRect(std::vector<cv::Point>(polygon.begin(), polygon.end())) &
                          cv::Rect(0, 0, image_.cols, image_.rows);
  if (region.empty()) return region;

  // Filling the polygon moved by a whole number of pixels sets the same pixels
  // as filling it in a whole-image mask: the rasteriser works on differences of
  // coordinates, and the region's edges lie on the image's edges wherever the
  // polygon crosses them, so edges are clipped alike.
  std::array<cv::Point, 4> shifted;
  for (int i = 0; i < 4; ++i) shifted[i] = polygon[i] - region.tl();
  mask = cv::Mat::zeros(region.size(), CV_8U);
  cv::fillConvexPoly(mask, shifted.data(), 4, cv::Scalar(255), cv::LINE_8, 0);
  return region;
}

std::vector<cv::Vec<double, 3>> PatchSampler::sample(
    const std::array<cv::Point, 4>& polygon) const {
  cv::Mat mask;
  const cv::Rect region = region_of(polygon, mask);
  if (region.empty()) return {};
  return image_.depth() == CV_16U ? sample_region<ushort>(region, mask)
                                  : sample_region<uchar>(region, mask);
}

PatchSampler::Counts PatchSampler::count(const std::array<cv::Point, 4>& polygon) const {
  cv::Mat mask;
  const cv::Rect region = region_of(polygon, mask);
  if (region.empty()) return {};
  return image_.depth() == CV_16U ? count_region<ushort>(region, mask)
                                  : count_region<uchar>(region, mask);
}

PatchSampler::Censored PatchSampler::sample_censored(
    const std::array<cv::Point, 4>& polygon) const {
  cv::Mat mask;
  const cv::Rect region = region_of(polygon, mask);
  if (region.empty()) return {};
  return image_.depth() == CV_16U ? censored_region<ushort>(region, mask)
                                  : censored_region<uchar>(region, mask);
}

}  // namespace spectrova::detail
