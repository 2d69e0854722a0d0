#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <OpenColorIO/OpenColorIO.h>
#include <opencv2/imgproc.hpp>

#include "calibration/level_evaluator.hpp"
#include "common/levels.hpp"
#include "common/strips.hpp"
#include "lut/level_quantiser.hpp"
#include "lut/output_encoding.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

namespace {

// The encodings that map each channel by the same rising curve, whose 8- and
// 16-bit levels a LevelQuantiser finds without evaluating the curve per pixel.
bool per_channel(OutputEncoding encoding) {
  return encoding == OutputEncoding::scene_linear_srgb ||
         encoding == OutputEncoding::srgb_display || encoding == OutputEncoding::rec709_display;
}

// The 16-bit thresholds take some 65,536 x 31 evaluations of the curve to
// find (about a tenth of a second), which the per-pixel curve costs on some
// 3 megapixels: smaller photographs are encoded per pixel, to the same levels.
constexpr std::size_t kLevels16MinPixels = std::size_t{1} << 22;

// An encoded value as an output sample: an integer level (level_of), or the
// float itself.
template <typename Sample>
Sample sample_of(float encoded) {
  if constexpr (std::is_same_v<Sample, float>) {
    return encoded;
  } else {
    return detail::level_of<Sample>(encoded);
  }
}

// Writes sample(c, value) of every value of channel c of the float RGB rows
// to output rows in the given channel order.
template <typename Sample, typename Convert>
void store(const cv::Mat& values, cv::Mat output, ChannelOrder order, const Convert& sample) {
  const int first = order == ChannelOrder::rgb ? 0 : 2;
  const int step = order == ChannelOrder::rgb ? 1 : -1;
  for (int y = 0; y < values.rows; ++y) {
    const float* in = values.ptr<float>(y);
    Sample* out = output.ptr<Sample>(y);
    for (int x = 0; x < values.cols; ++x, in += 3, out += 3) {
      for (int c = 0; c < 3; ++c) out[first + step * c] = sample(c, in[c]);
    }
  }
}

template <typename Sample>
void store(const cv::Mat& encoded, cv::Mat output, ChannelOrder order) {
  store<Sample>(encoded, output, order, [](int, float v) { return sample_of<Sample>(v); });
}

// The brightest values the calibration gives a photograph are at the corners
// of its range (white among them); scaled by exposure_scale in float, as every
// pixel is, they must stay finite, or the output would hold inf and NaN.
void require_finite_output(const detail::LevelEvaluator& evaluate, int depth,
                           double exposure_scale) {
  const int top = depth == CV_8U ? 255 : 65535;
  cv::Mat corners(1, 8, CV_MAKETYPE(depth, 3));
  for (int i = 0; i < 8; ++i) {
    const cv::Scalar level((i & 1) * top, (i >> 1 & 1) * top, (i >> 2 & 1) * top);
    corners.col(i).setTo(level);
  }
  cv::Mat linear(corners.size(), CV_32FC3);
  evaluate(corners, linear);
  linear *= static_cast<float>(exposure_scale);
  if (!cv::checkRange(linear)) {
    throw std::invalid_argument("exposure_scale makes the output non-finite.");
  }
}

}  // namespace

void encode_photo(const Solver& solver, const cv::Mat& image, cv::Mat& output, int depth,
                  const LutOptions& options, ChannelOrder order) {
  if (depth != CV_8U && depth != CV_16U && depth != CV_32F) {
    throw std::invalid_argument("Output depth must be CV_8U, CV_16U or CV_32F.");
  }
  detail::check_lut_options(options);
  if (image.empty()) throw std::invalid_argument("Input image is empty.");
  if (image.type() != CV_8UC3 && image.type() != CV_16UC3) {
    throw std::invalid_argument("Image must be CV_8UC3 or CV_16UC3.");
  }
  const detail::LevelEvaluator evaluate(solver.calibration(), image.depth());
  require_finite_output(evaluate, image.depth(), options.exposure_scale);

  std::optional<detail::LevelQuantiser<std::uint8_t>> levels8;
  std::optional<detail::LevelQuantiser<std::uint16_t>> levels16;
  OCIO::ConstCPUProcessorRcPtr encode;
  if ((depth == CV_8U || (depth == CV_16U && image.total() >= kLevels16MinPixels)) &&
      per_channel(options.encoding)) {
    LutOptions curve_only = options;
    curve_only.exposure_scale = 1.0;
    const OCIO::GroupTransformRcPtr curve = detail::output_transform(curve_only);
    const OCIO::ConstCPUProcessorRcPtr processor = curve ? detail::cpu_processor(curve) : nullptr;
    const auto scale = static_cast<float>(options.exposure_scale);
    if (depth == CV_8U) {
      levels8.emplace(processor, scale);
    } else {
      levels16.emplace(processor, scale);
    }
  } else if (const OCIO::GroupTransformRcPtr transform = detail::output_transform(options)) {
    encode = detail::cpu_processor(transform);
  }

  output.create(image.rows, image.cols, CV_MAKETYPE(depth, 3));
  detail::for_each_strip(image.rows, image.cols, [&](const cv::Range& rows) {
    cv::Mat rgb;
    if (order == ChannelOrder::bgr) {
      cv::cvtColor(image.rowRange(rows), rgb, cv::COLOR_BGR2RGB);
    } else {
      rgb = image.rowRange(rows);
    }
    cv::Mat linear(rgb.size(), CV_32FC3);
    evaluate(rgb, linear);
    cv::Mat target = output.rowRange(rows);
    if (levels8) return store<std::uint8_t>(linear, target, order, *levels8);
    if (levels16) return store<std::uint16_t>(linear, target, order, *levels16);
    if (encode) {
      OCIO::PackedImageDesc pixels = detail::packed_image(linear);
      encode->apply(pixels);
    }
    if (depth == CV_8U) return store<std::uint8_t>(linear, target, order);
    if (depth == CV_16U) return store<std::uint16_t>(linear, target, order);
    store<float>(linear, target, order);
  });
}

}  // namespace spectrova
