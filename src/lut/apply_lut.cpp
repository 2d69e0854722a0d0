#include <algorithm>
#include <stdexcept>

#include <OpenColorIO/OpenColorIO.h>

#include "lut/output_encoding.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

namespace {

void apply(const OCIO::CPUProcessor& lut, const cv::Mat& source, cv::Mat& result) {
  const OCIO::PackedImageDesc in = detail::packed_image(source);
  OCIO::PackedImageDesc out = detail::packed_image(result);
  lut.apply(in, out);
}

// Pixels converted to float at a time: the strip stays in the second-level
// cache between its conversion and its lookup, and no float copy of the
// whole image is made.
constexpr int kStripPixels = 16384;

}  // namespace

cv::Mat apply_lut(const cv::Mat& image, LutProcessor lut) {
  if (!lut) throw std::invalid_argument("LUT processor is null.");
  if (image.channels() != 3) throw std::runtime_error("Input image must have 3 channels (RGB)");
  cv::Mat result(image.rows, image.cols, CV_32FC3);

  double scale;
  switch (image.depth()) {
    case CV_8U:
      scale = 1.0 / 255.0;
      break;
    case CV_64F:
      scale = 1.0;
      break;
    case CV_32F:
      if (!image.empty()) apply(*lut, image, result);
      return result;
    default:
      throw std::runtime_error("Unsupported image type (must be CV_8UC3, CV_32FC3, or CV_64FC3)");
  }
  if (image.empty()) return result;

  const int strip_rows = std::max(1, kStripPixels / image.cols);
  cv::Mat strip(strip_rows, image.cols, CV_32FC3);
  for (int top = 0; top < image.rows; top += strip_rows) {
    const int bottom = std::min(top + strip_rows, image.rows);
    cv::Mat source = strip.rowRange(0, bottom - top);
    image.rowRange(top, bottom).convertTo(source, CV_32F, scale);
    cv::Mat target = result.rowRange(top, bottom);
    apply(*lut, source, target);
  }
  return result;
}

}  // namespace spectrova
