// LUT export: a calibration baked into a 3D lookup table, written as a
// Resolve/Iridas .cube file or held by an OpenColorIO CPU processor.
//
// The lattice has N points per axis; grid point (r, g, b) holds Solver::infer's
// output for (r, g, b) / (N - 1), narrowed to single precision and never
// clamped. A processor and a .cube file of the same N hold the same table.
//
//   spectrova::write_cube(solver, "camera.cube", 33, "my camera");
//   spectrova::LutProcessor lut = spectrova::create_lut(solver, 65);
//   cv::Mat out = spectrova::apply_lut(rgb_image, lut);   // CV_32FC3
//
// Errors:
//   write_cube  std::invalid_argument "lut_size must be >= 2", then infer's
//               "No calibration loaded.", then std::runtime_error
//               "Failed to open file for writing: " + path or
//               "Failed while writing file: " + path. An existing file is replaced
//               only by a complete new one.
//   create_lut  std::invalid_argument "lut_size must be >= 2", infer's errors
//   apply_lut   std::runtime_error "Input image must have 3 channels (RGB)",
//               "Unsupported image type (must be CV_8UC3, CV_32FC3, or CV_64FC3)";
//               std::invalid_argument for a null processor
#pragma once

#include <memory>
#include <string>

#include <OpenColorIO/OpenColorABI.h>
#include <opencv2/core.hpp>

#include "spectrova/export.hpp"
#include "spectrova/solver.hpp"

namespace OCIO_NAMESPACE {
class CPUProcessor;
}

namespace spectrova {

// Shared handle of a read-only OpenColorIO CPU processor.
using LutProcessor = std::shared_ptr<const OCIO_NAMESPACE::CPUProcessor>;

// Writes the calibration as a .cube file of lut_size points per axis; an empty
// title leaves out the TITLE line.
SPECTROVA_API void write_cube(const Solver& solver, const std::string& path, int lut_size,
                              const std::string& title);

// Bakes the calibration into an OpenColorIO 3D LUT with linear interpolation.
SPECTROVA_API LutProcessor create_lut(const Solver& solver, int lut_size);

// Looks up every pixel of a 3-channel RGB image (CV_8UC3 scaled by 1/255,
// CV_32FC3 or CV_64FC3) and returns a new CV_32FC3 image of the same size.
SPECTROVA_API cv::Mat apply_lut(const cv::Mat& image, LutProcessor lut);

}  // namespace spectrova
