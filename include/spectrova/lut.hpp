// LUT export: a calibration baked into a 3D lookup table, written as a
// Resolve/Iridas .cube file or held by an OpenColorIO CPU processor.
//
// The lattice has N points per axis; grid point (r, g, b) holds Solver::infer's
// output for (r, g, b) / (N - 1), narrowed to single precision and never
// clamped. A processor and a .cube file of the same N hold the same table.
//
// The .cube file holds a TITLE "title" line (left out for an empty title),
// LUT_3D_SIZE N, DOMAIN_MIN 0.0 0.0 0.0, DOMAIN_MAX 1.0 1.0 1.0, then N^3 lines
// "R G B" with six decimals, red index fastest and blue slowest. The processor
// interpolates linearly; apply_lut reads the first channel as red, and an 8-bit
// value v as v / 255.
//
//   spectrova::write_cube(solver, "camera.cube", 33, "my camera");
//   spectrova::LutProcessor lut = spectrova::create_lut(solver, 65);
//   cv::Mat out = spectrova::apply_lut(rgb_image, lut);   // CV_32FC3
//
// Errors, in the order they are checked:
//   write_cube  std::invalid_argument "lut_size must be >= 2" or
//               "lut_size must be <= 1290" (N^3 must fit a 32-bit count);
//               std::invalid_argument "Cube title must not contain a double
//               quote or a line break." (checked before anything is written);
//               std::runtime_error "Not enough memory for a LUT of size " + N;
//               infer's errors ("No calibration loaded."); std::invalid_argument
//               "Path contains a NUL character."; std::runtime_error
//               "Failed to open file for writing: " + path, or "Failed while
//               writing file: " + path when a write, the final flush or the
//               replacement of the target fails. The cube is written beside the
//               target and renamed over it once complete, so an existing file is
//               replaced only by a complete new one.
//   create_lut  the same size errors; OpenColorIO's exception for a size it
//               cannot hold (above 129); infer's errors
//   apply_lut   std::invalid_argument "LUT processor is null.";
//               std::runtime_error "Input image must have 3 channels (RGB)",
//               "Unsupported image type (must be CV_8UC3, CV_32FC3, or CV_64FC3)"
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
// title leaves out the TITLE line, and a title may hold no '"', CR or LF.
SPECTROVA_API void write_cube(const Solver& solver, const std::string& path, int lut_size,
                              const std::string& title);

// Bakes the calibration into an OpenColorIO 3D LUT with linear interpolation.
SPECTROVA_API LutProcessor create_lut(const Solver& solver, int lut_size);

// Looks up every pixel of a 3-channel RGB image (CV_8UC3 scaled by 1/255,
// CV_32FC3 or CV_64FC3) and returns a new CV_32FC3 image of the same size.
SPECTROVA_API cv::Mat apply_lut(const cv::Mat& image, LutProcessor lut);

}  // namespace spectrova
