#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <opencv2/mcc.hpp>

#include "detection/chart_geometry.hpp"
#include "detection/detect_patches.hpp"
#include "detection/patch_refinement.hpp"
#include "detection/patch_sampler.hpp"
#include "detection/reference_table.hpp"
#include "spectrova/detection.hpp"
#include "statistics/patch_verdicts.hpp"

namespace spectrova {
namespace {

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
  // The detector works on 8 bits; a 16-bit photograph is shown to it as its
  // 8-bit view (scale 1/257 maps 65535 to 255), and sampled at full depth.
  if (image.depth() == CV_16U) {
    cv::Mat view;
    image.convertTo(view, CV_8U, 1.0 / 257.0);
    return find_patch_corners(view, chart_type, layout);
  }
  cv::Ptr<cv::mcc::CCheckerDetector> detector = cv::mcc::CCheckerDetector::create();
  cv::Ptr<cv::mcc::DetectorParameters> parameters = cv::mcc::DetectorParameters::create();
  const cv::mcc::TYPECHART type = chart_type == ChartType::SG140 ? cv::mcc::SG140 : cv::mcc::MCC24;
  if (!detector->process(image, type, 1, false, parameters)) return {};
  const std::vector<cv::Ptr<cv::mcc::CChecker>> charts = detector->getListColorChecker();
  if (charts.empty()) return {};
  return patch_corners(*charts.front(), layout);
}

// The level below which a given share of a photograph's channel values lie,
// from every fourth pixel of every fourth row.
double percentile_level(const cv::Mat& image, double share) {
  const int levels = image.depth() == CV_16U ? 65536 : 256;
  std::vector<size_t> histogram(static_cast<size_t>(levels), 0);
  size_t total = 0;
  for (int y = 0; y < image.rows; y += 4) {
    for (int x = 0; x < image.cols; x += 4) {
      for (int c = 0; c < image.channels(); ++c) {
        const int v = image.depth() == CV_16U
                          ? image.ptr<std::uint16_t>(y)[x * image.channels() + c]
                          : image.ptr<std::uint8_t>(y)[x * image.channels() + c];
        ++histogram[static_cast<size_t>(v)];
        ++total;
      }
    }
  }
  const double wanted = share * static_cast<double>(total);
  size_t below = 0;
  for (int v = 0; v < levels; ++v) {
    below += histogram[static_cast<size_t>(v)];
    if (static_cast<double>(below) >= wanted) return v;
  }
  return levels - 1;
}

// A photograph whose brightest percent lies below half of full scale is dark
// to the detector: a linear one as a raw developer gives it (the chart's white
// far below full scale, its dark patches within a few levels of black) or one
// underexposed. The detector, made for display-encoded pictures, loses a linear
// chart three stops under (white at 0.11 of full scale); it finds it, four and
// five stops under too, in an 8-bit view with the brightest percent brought to
// full scale and the sRGB curve applied. The brightest percent of the
// photographs of tests/data lies at 0.78 of full scale or above, so they are
// searched as they are; of a linear one two stops under, at 0.21 or below.
// Returns that view, or an empty matrix for a photograph searched as it is.
constexpr double kDarkShare = 0.99;
constexpr double kDarkLevel = 0.5;

cv::Mat encoded_view(const cv::Mat& image) {
  if (image.depth() != CV_8U && image.depth() != CV_16U) return {};
  const double full_scale = image.depth() == CV_16U ? 65535.0 : 255.0;
  const double bright = percentile_level(image, kDarkShare);
  if (bright >= kDarkLevel * full_scale) return {};
  std::vector<std::uint8_t> table(static_cast<size_t>(full_scale) + 1);
  for (size_t v = 0; v < table.size(); ++v) {
    const double x = std::min(1.0, static_cast<double>(v) / std::max(bright, 1.0));
    const double encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    table[v] = cv::saturate_cast<std::uint8_t>(255.0 * encoded);
  }
  cv::Mat view(image.size(), CV_MAKETYPE(CV_8U, image.channels()));
  const int values = image.cols * image.channels();
  for (int y = 0; y < image.rows; ++y) {
    std::uint8_t* out = view.ptr<std::uint8_t>(y);
    if (image.depth() == CV_16U) {
      const std::uint16_t* in = image.ptr<std::uint16_t>(y);
      for (int i = 0; i < values; ++i) out[i] = table[in[i]];
    } else {
      const std::uint8_t* in = image.ptr<std::uint8_t>(y);
      for (int i = 0; i < values; ++i) out[i] = table[in[i]];
    }
  }
  return view;
}

// The corners of the chart's patches in the photograph, as the detector finds
// them on the photograph itself. A photograph whose shorter side is at least
// twice short_side (and short_side not 0) is searched first on a copy reduced
// to short_side, which is far cheaper, and the corners mapped back; but a chart
// a few dozen pixels across in the copy can be found there warped, stretched
// over the background. So the copy's answer only says where to look: a chart
// whose outline is no convex quadrilateral inside the photograph is looked for
// in the photograph itself, and a small one (which the copy sees worst) is
// looked for again at full resolution in a crop around it, whose answer wins;
// when that crop shows no chart, the photograph itself is searched. Only a
// chart large in the copy, seen there as well as at full size, keeps the
// copy's corners. When the copy shows no chart, the photograph is searched.
std::vector<cv::Point2f> locate_patches(const cv::Mat& image, ChartType chart_type,
                                        const detail::ChartLayout& layout, int short_side) {
  const size_t wanted = 4 * static_cast<size_t>(layout.patch_count());
  const int shorter = std::min(image.rows, image.cols);
  if (short_side <= 0 || shorter < 2 * short_side) {
    return find_patch_corners(image, chart_type, layout);
  }
  const double scale = static_cast<double>(short_side) / shorter;
  cv::Mat reduced;
  cv::resize(image, reduced, cv::Size(), scale, scale, cv::INTER_AREA);
  std::vector<cv::Point2f> corners = find_patch_corners(reduced, chart_type, layout);
  reduced.release();
  if (corners.size() < wanted) return find_patch_corners(image, chart_type, layout);

  // Pixel centres map onto pixel centres: x + 0.5 scales, then - 0.5.
  const float factor = static_cast<float>(1.0 / scale);
  for (cv::Point2f& c : corners) c = {(c.x + 0.5f) * factor - 0.5f, (c.y + 0.5f) * factor - 0.5f};

  if (!detail::plausible_outline(corners, layout, image.size())) {
    return find_patch_corners(image, chart_type, layout);
  }

  // The chart's bounding box with a margin of half its size on every side.
  const cv::Rect box =
      cv::boundingRect(std::vector<cv::Point2f>(corners.begin(), corners.begin() + wanted));
  const cv::Rect crop =
      cv::Rect(box.x - box.width / 2, box.y - box.height / 2, 2 * box.width, 2 * box.height) &
      cv::Rect(0, 0, image.cols, image.rows);
  if (std::min(crop.width, crop.height) <= short_side + short_side / 4) {
    std::vector<cv::Point2f> refined = find_patch_corners(image(crop), chart_type, layout);
    if (refined.size() < wanted) return find_patch_corners(image, chart_type, layout);
    for (cv::Point2f& c : refined)
      c += cv::Point2f(static_cast<float>(crop.x), static_cast<float>(crop.y));
    return refined;
  }
  return corners;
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
  patch.samples = std::move(samples);
  return patch;
}

}  // namespace

std::vector<PatchStatistics> detect(const cv::Mat& image, double exposure, float lower_threshold,
                                    float upper_threshold, ChartType chart_type,
                                    const std::vector<cv::Vec<double, 3>>* custom_reference,
                                    std::vector<MissingPatch>* missing, bool censored) {
  if (!(std::isfinite(exposure) && exposure > 0.0)) {
    throw std::invalid_argument("exposure must be a finite number above 0.");
  }
  if (!(std::isfinite(lower_threshold) && std::isfinite(upper_threshold) &&
        lower_threshold < upper_threshold)) {
    throw std::invalid_argument(
        "lower_threshold and upper_threshold must be finite, lower_threshold < upper_threshold.");
  }
  // A list of another length pairs every record with the wrong reference; the
  // 140-patch chart has no built-in table to fall back on.
  const size_t patch_count = static_cast<size_t>(detail::chart_layout(chart_type).patch_count());
  if (custom_reference == nullptr && chart_type == ChartType::SG140) {
    throw std::invalid_argument(
        "reference_lab must hold 140 entries for the 140-patch chart; "
        "none given.");
  }
  if (custom_reference != nullptr && custom_reference->size() != patch_count) {
    throw std::invalid_argument("reference_lab must hold " + std::to_string(patch_count) +
                                " entries for the " + std::to_string(patch_count) +
                                "-patch chart; it holds " +
                                std::to_string(custom_reference->size()) + ".");
  }
  if (custom_reference != nullptr) {
    for (const cv::Vec<double, 3>& lab : *custom_reference) {
      if (!std::isfinite(lab[0]) || !std::isfinite(lab[1]) || !std::isfinite(lab[2])) {
        throw std::invalid_argument("reference_lab holds a non-finite value.");
      }
    }
  }
  return detail::detect_patches(image, exposure, lower_threshold, upper_threshold, chart_type,
                                custom_reference, detail::kDetectionShortSide, missing, censored);
}

std::vector<PatchStatistics> detail::detect_patches(
    const cv::Mat& image, double exposure, float lower_threshold, float upper_threshold,
    ChartType chart_type, const std::vector<cv::Vec<double, 3>>* custom_reference,
    int detection_short_side, std::vector<MissingPatch>* missing, bool censored) {
  if (missing != nullptr) missing->clear();
  const detail::ChartLayout layout = detail::chart_layout(chart_type);
  const size_t patch_count = static_cast<size_t>(layout.patch_count());
  const std::vector<cv::Vec<double, 3>>& reference =
      custom_reference != nullptr && custom_reference->size() >= patch_count
          ? *custom_reference
          : detail::default_reference_table();
  if (reference.size() < patch_count) return {};
  // An image without pixels shows no chart (the detector would assert on it).
  if (image.empty()) return {};

  // The detector (and any copy it searched) is released here, before any
  // sample is taken, so that its working memory and the samples are never held
  // at the same time. Its placement depends on the scale it searched at; two
  // passes of measuring the patches themselves bring any start to one place.
  // A dark photograph is searched, and its patches placed, in its encoded
  // view; the samples are read from the photograph itself.
  std::vector<cv::Point2f> corners;
  {
    const cv::Mat encoded = encoded_view(image);
    const cv::Mat& view = encoded.empty() ? image : encoded;
    corners = locate_patches(view, chart_type, layout, detection_short_side);
    for (int pass = 0; pass < 2; ++pass) {
      corners = detail::refine_patch_corners(view, corners, layout);
    }
  }
  if (corners.size() < 4 * patch_count) return {};

  const detail::PatchSampler sampler(image, lower_threshold, upper_threshold);
  std::vector<PatchStatistics> patches;
  for (size_t i = 0; i < patch_count; ++i) {
    const std::optional<std::array<cv::Point, 4>> polygon = patch_polygon(&corners[4 * i]);
    if (!polygon) {
      if (missing != nullptr) {
        missing->push_back({static_cast<int>(i), 0, 0, 0, {}, lower_threshold, false});
      }
      continue;
    }
    std::vector<cv::Vec<double, 3>> samples = sampler.sample(*polygon);
    int censored_channel = -1;
    std::int8_t bound = 0;
    if (censored && samples.size() < static_cast<std::size_t>(kMinimumPatchSamples)) {
      detail::PatchSampler::Censored partial = sampler.sample_censored(*polygon);
      if (partial.channel >= 0) {
        samples = std::move(partial.samples);
        censored_channel = partial.channel;
        bound = partial.bound;
      }
    }
    if (samples.size() < static_cast<std::size_t>(kMinimumPatchSamples)) {
      if (missing != nullptr) {
        const detail::PatchSampler::Counts counts = sampler.count(*polygon);
        missing->push_back({static_cast<int>(i), counts.inside, counts.clipped, counts.dark,
                            std::vector<cv::Point2f>(polygon->begin(), polygon->end()),
                            lower_threshold, false});
      }
      continue;
    }
    patches.push_back(measure_patch(std::move(samples), *polygon, image.size()));
    PatchStatistics& patch = patches.back();
    patch.reference_lab = reference[i];
    patch.exposure = exposure;
    patch.chart_index = static_cast<int>(i);
    patch.corners.assign(polygon->begin(), polygon->end());
    if (censored_channel >= 0) patch.censored[static_cast<std::size_t>(censored_channel)] = bound;
  }

  // The normality battery and the reliability of every patch, spread over
  // OpenCV's worker threads (cv::setNumThreads bounds them).
  std::vector<detail::PatchSampleSet> sets;
  for (const PatchStatistics& p : patches) {
    sets.push_back(
        {&p.samples, p.mean, p.covariance, p.chart_index, lower_threshold, upper_threshold});
  }
  const std::vector<detail::PatchVerdict> verdicts = detail::patch_verdicts(sets, 0.01);
  for (size_t i = 0; i < patches.size(); ++i) {
    patches[i].normality_tests = verdicts[i].normality_tests;
    patches[i].reliability = verdicts[i].reliability;
    // A censored channel sits at its bound, a constant that no test of
    // normality can speak for: the patch is not normal, whatever they say.
    for (std::size_t c = 0; c < 3; ++c) {
      if (patches[i].censored[c] == 0) continue;
      patches[i].normality_tests.passes_shapiro_per_channel[c] = false;
      patches[i].normality_tests.overall_passes = false;
    }
  }
  return patches;
}

}  // namespace spectrova
