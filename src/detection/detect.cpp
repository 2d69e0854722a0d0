#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <opencv2/mcc.hpp>

#include "detection/chart_geometry.hpp"
#include "detection/patch_sampler.hpp"
#include "detection/reference_table.hpp"
#include "spectrova/detection.hpp"
#include "spectrova/statistics.hpp"

namespace spectrova {
namespace {

// A patch with fewer accepted pixels than this yields no record.
constexpr size_t kMinimumSamples = 10;

std::vector<cv::Point2f> patch_corners(cv::mcc::CChecker& chart,
                                       const detail::ChartLayout& layout) {
#if SPECTROVA_HAVE_GET_COLOR_CHARTS
  static_cast<void>(layout);
  return chart.getColorCharts();
#else
  return detail::patch_corners_from_box(chart.getBox(), layout);
#endif
}

// The corners of every patch of the first chart the detector finds, patch after
// patch; empty when it finds none.
std::vector<cv::Point2f> find_patch_corners(const cv::Mat& image, ChartType chart_type,
                                            const detail::ChartLayout& layout) {
  cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
  cv::Ptr<cv::mcc::DetectorParameters> parameters = cv::mcc::DetectorParameters::create();
  const cv::mcc::TYPECHART type = chart_type == ChartType::SG140 ? cv::mcc::SG140 : cv::mcc::MCC24;
  if (!detector->process(image, type, 1, false, parameters)) return {};
  const std::vector<cv::Ptr<cv::mcc::CChecker>> charts = detector->getListColorChecker();
  if (charts.empty()) return {};
  return patch_corners(*charts.front(), layout);
}

// The patch's corners truncated toward zero to whole pixels; none when a corner
// is not a number or lies beyond the range of int.
std::optional<std::array<cv::Point, 4>> patch_polygon(const cv::Point2f* corners) {
  constexpr float kLimit = 2147483520.0f;  // the largest float below 2^31
  std::array<cv::Point, 4> polygon;
  for (int j = 0; j < 4; ++j) {
    const cv::Point2f& c = corners[j];
    if (!(std::abs(c.x) <= kLimit && std::abs(c.y) <= kLimit)) return std::nullopt;
    polygon[j] = cv::Point(static_cast<int>(c.x), static_cast<int>(c.y));
  }
  return polygon;
}

PatchStatistics measure_patch(std::vector<cv::Vec<double, 3>> samples,
                              const std::array<cv::Point, 4>& polygon, cv::Size image_size) {
  PatchStatistics patch;
  const size_t n = samples.size();
  cv::Vec<double, 3> sum(0.0, 0.0, 0.0);
  for (const cv::Vec<double, 3>& s : samples) sum += s;
  patch.mean = sum * (1.0 / static_cast<double>(n));

  cv::Matx<double, 3, 3> products = cv::Matx<double, 3, 3>::zeros();
  for (const cv::Vec<double, 3>& s : samples) {
    const cv::Vec<double, 3> d = s - patch.mean;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) products(r, c) += d[r] * d[c];
    }
  }
  patch.covariance = products * (1.0 / static_cast<double>(n - 1));
  // Keeps the covariance invertible for a patch of one flat colour.
  for (int c = 0; c < 3; ++c) patch.covariance(c, c) += 1e-6;

  if (image_size.width > 0 && image_size.height > 0) {
    double x = 0.0;
    double y = 0.0;
    for (const cv::Point& p : polygon) {
      x += p.x;
      y += p.y;
    }
    patch.center = {x / (4.0 * image_size.width), y / (4.0 * image_size.height)};
  }
  patch.pixel_count = static_cast<std::int32_t>(
      std::min<size_t>(n, static_cast<size_t>(std::numeric_limits<std::int32_t>::max())));
  patch.normality_tests = test_normality(samples, 0.01);
  patch.reliability = patch_reliability(samples, patch.mean, patch.covariance);
  patch.samples = std::move(samples);
  return patch;
}

}  // namespace

std::vector<PatchStatistics> detect(const cv::Mat& image, double exposure, float lower_threshold,
                                    float upper_threshold, ChartType chart_type,
                                    const std::vector<cv::Vec<double, 3>>* custom_reference) {
  const detail::ChartLayout layout = detail::chart_layout(chart_type);
  const size_t patch_count = static_cast<size_t>(layout.patch_count());
  const std::vector<cv::Vec<double, 3>>& reference =
      custom_reference != nullptr && custom_reference->size() >= patch_count
          ? *custom_reference
          : detail::default_reference_table();
  if (reference.size() < patch_count) return {};
  // An image without pixels shows no chart (the detector would assert on it).
  if (image.empty()) return {};

  // The detector works on 8 bits; a 16-bit photograph is shown to it as its
  // 8-bit view (scale 1/257 maps 65535 to 255), and sampled at full depth.
  // The detector and the view are released here, before any sample is taken,
  // so that their working memory and the samples are never held at the same time.
  const std::vector<cv::Point2f> corners = [&] {
    if (image.depth() != CV_16U) return find_patch_corners(image, chart_type, layout);
    cv::Mat view;
    image.convertTo(view, CV_8U, 1.0 / 257.0);
    return find_patch_corners(view, chart_type, layout);
  }();
  if (corners.size() < 4 * patch_count) return {};

  const detail::PatchSampler sampler(image, lower_threshold, upper_threshold);
  std::vector<PatchStatistics> patches;
  for (size_t i = 0; i < patch_count; ++i) {
    const std::optional<std::array<cv::Point, 4>> polygon = patch_polygon(&corners[4 * i]);
    if (!polygon) continue;
    std::vector<cv::Vec<double, 3>> samples = sampler.sample(*polygon);
    if (samples.size() < kMinimumSamples) continue;
    patches.push_back(measure_patch(std::move(samples), *polygon, image.size()));
    PatchStatistics& patch = patches.back();
    patch.reference_lab = reference[i];
    patch.exposure = exposure;
    patch.chart_index = static_cast<int>(i);
    patch.corners.assign(polygon->begin(), polygon->end());
  }
  return patches;
}

}  // namespace spectrova
