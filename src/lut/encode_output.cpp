/*
 * Encodes a CV_32FC3 image in place through a CPU processor built from the options' output
 * transform, after the image type and the options are checked.
 */
#include <OpenColorIO/OpenColorIO.h>

#include <stdexcept>

#include "lut/output_encoding.hpp"
#include "spectrova/lut.hpp"

namespace spectrova {

namespace OCIO = OCIO_NAMESPACE;

void encode_output(cv::Mat& image, const LutOptions& options) {
  if (image.type() != CV_32FC3) throw std::invalid_argument("Image must be CV_32FC3.");
  detail::check_lut_options(options);
  const OCIO::GroupTransformRcPtr output = detail::output_transform(options);
  // A null transform leaves the values as they are, and an empty image has nothing to apply to.
  if (!output || image.empty()) return;
  OCIO::PackedImageDesc pixels = detail::packed_image(image);
  detail::cpu_processor(output)->apply(pixels);
}

}  // namespace spectrova
