// What follows the calibration inside a LUT: the exposure scale and the output
// encoding, as OpenColorIO transforms.
#pragma once

#include <OpenColorIO/OpenColorIO.h>

#include "spectrova/lut.hpp"

namespace spectrova::detail {

// A MatrixTransform multiplying R, G and B by scale.
OCIO_NAMESPACE::TransformRcPtr uniform_scale(double scale);

// Throws the option errors of write_cube and create_lut (see lut.hpp).
void check_lut_options(const LutOptions& options);

// The transforms from scene-linear sRGB to the options' output, or null when
// the options ask for no change, so that the default output stays exactly the
// calibration's.
OCIO_NAMESPACE::GroupTransformRcPtr output_transform(const LutOptions& options);

// A CV_32FC3 image (or a region of one) as OpenColorIO's packed RGB, read and
// written in place, row by row at the matrix's own stride.
OCIO_NAMESPACE::PackedImageDesc packed_image(const cv::Mat& image);

// A CPU processor of a transform, built outside any configuration's cache.
OCIO_NAMESPACE::ConstCPUProcessorRcPtr cpu_processor(
    const OCIO_NAMESPACE::ConstTransformRcPtr& transform);

}  // namespace spectrova::detail
