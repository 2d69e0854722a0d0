#include <cstddef>
#include <stdexcept>

#include <OpenColorIO/OpenColorIO.h>

#include "spectrova/lut.hpp"

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

namespace {

// A packed RGB float image; the row stride is the matrix's own, so a view
// into a larger image is read row by row as it lies.
OCIO::PackedImageDesc describe(const cv::Mat& image) {
  return OCIO::PackedImageDesc(const_cast<uchar*>(image.data), image.cols, image.rows, 3,
                               OCIO::BIT_DEPTH_F32, sizeof(float), 3 * sizeof(float),
                               static_cast<std::ptrdiff_t>(image.step));
}

}  // namespace

cv::Mat apply_lut(const cv::Mat& image, LutProcessor lut) {
  if (!lut) throw std::invalid_argument("LUT processor is null.");
  if (image.channels() != 3) throw std::runtime_error("Input image must have 3 channels (RGB)");
  cv::Mat result(image.rows, image.cols, CV_32FC3);

  cv::Mat source;
  switch (image.depth()) {
    case CV_8U:
      image.convertTo(source, CV_32F, 1.0 / 255.0);
      break;
    case CV_64F:
      image.convertTo(source, CV_32F);
      break;
    case CV_32F:
      source = image;
      break;
    default:
      throw std::runtime_error("Unsupported image type (must be CV_8UC3, CV_32FC3, or CV_64FC3)");
  }
  if (image.empty()) return result;

  const OCIO::PackedImageDesc in = describe(source);
  OCIO::PackedImageDesc out = describe(result);
  lut->apply(in, out);
  return result;
}

}  // namespace spectrova
