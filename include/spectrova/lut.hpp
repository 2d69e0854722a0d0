// LUT export: a calibration baked into a 3D lookup table, written as a
// Resolve/Iridas .cube file, an ICC input profile or a CLF process list (the
// last two behind a shaper, below), or held by an OpenColorIO CPU processor.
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
// LutOptions change three things, each left alone at its default:
//   encoding        the calibration gives scene-linear sRGB (Rec.709 primaries,
//                   D65); OpenColorIO's own transforms encode it. Each encoding
//                   is named as the colour space that holds it in OpenColorIO's
//                   ACES configs (output_encodings lists the names with their
//                   aliases, today's spellings of earlier releases among them):
//                     Linear Rec.709 (sRGB)  unchanged (alias scene-linear, linear)
//                     sRGB - Texture  ExponentWithLinear, gamma 2.4, offset 0.055,
//                                   the sRGB curve (alias srgb)
//                     Camera Rec.709  ExponentWithLinear, gamma 1/0.45, offset
//                                   0.099, the BT.709 camera curve (alias rec709);
//                                   its toe is the continuous one, slope 4.514 up
//                                   to 0.0181, where the standard rounds to 4.5
//                                   and 0.018: the two differ by up to 2.5e-4
//                                   near the break
//                     ACEScg        built-in Rec.709 -> AP1 (Bradford) matrix
//                     ACEScct       ACEScg, then the built-in ACEScct log curve
//                   Values are never clamped: the curves continue through
//                   negative values linearly and above 1 as the formula goes.
//   exposure_scale  multiplies the scene-linear output before it is encoded,
//                   to apply a calibration to a photograph taken at another
//                   exposure than its reference one (E / e).
//   domain_max      the lattice spans [0, domain_max] per axis instead of
//                   [0, 1], point m at m domain_max / (N - 1): input above the
//                   chart's white (raw or float photographs, exposure pushed)
//                   then reaches the calibration instead of the clamp at 1.
//                   The cube says so in its DOMAIN_MAX line.
// Every cube holds a comment line "# spectrova output encoding: NAME" after its
// title, NAME the canonical one (Linear Rec.709 (sRGB) by default). create_lut applies
// the exposure and the encoding after the interpolation, exactly; the cube holds them evaluated at
// its lattice points, where both agree.
//
//   spectrova::write_cube(solver, "camera.cube", 33, "my camera");
//   spectrova::LutOptions display;
//   display.encoding = spectrova::output_encoding_from_name("sRGB - Texture");
//   spectrova::write_cube(solver, "camera-srgb.cube", 33, "my camera", display);
//   spectrova::LutProcessor lut = spectrova::create_lut(solver, 65);
//   cv::Mat out = spectrova::apply_lut(rgb_image, lut);   // CV_32FC3
//
// Errors, in the order they are checked:
//   output_encoding_from_name  std::invalid_argument "Unknown encoding: " + name +
//               " (choose Linear Rec.709 (sRGB), sRGB - Texture, Camera Rec.709,
//               ACEScg or ACEScct, or an alias of one)"
//   write_cube, create_lut  std::invalid_argument "exposure_scale must be positive
//               and finite", "domain_max must be positive and finite", "domain_max
//               must be at most 3.40282e+38, the largest float32";
//               std::runtime_error "Encoding " + name + " is not offered by this
//               OpenColorIO" (see output_encoding_available), then:
//   write_cube  std::invalid_argument "lut_size must be >= 2" or
//               "lut_size must be <= 1290" (N^3 must fit a 32-bit count);
//               the errors of check_title for the title, named "Cube title"
//               (checked before anything is written);
//               std::runtime_error "Not enough memory for a LUT of size " + N;
//               infer's errors ("No calibration loaded."); check_lut_domain's
//               "domain_max D makes the calibration's output non-finite";
//               std::runtime_error "The LUT holds a non-finite value" (a value
//               that overflows single precision, found before anything is
//               written); std::invalid_argument
//               "Path contains a NUL character."; std::runtime_error
//               "Failed to open file for writing: " + path, or "Failed while
//               writing file: " + path when a write, the final flush or the
//               replacement of the target fails. The cube is written beside the
//               target and renamed over it once complete, so an existing file is
//               replaced only by a complete new one.
//   create_lut  the same size errors; OpenColorIO's exception for a size it
//               cannot hold (above 129); infer's errors; check_lut_domain's and
//               the non-finite value error of write_cube
//   apply_lut   std::invalid_argument "LUT processor is null.";
//               std::runtime_error "Input image must have 3 channels (RGB)",
//               "Unsupported image type (must be CV_8UC3, CV_32FC3, or CV_64FC3)"
#pragma once

#include <memory>
#include <string>
#include <vector>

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

// What the LUT's output holds; the names are those output_encoding_name gives.
enum class OutputEncoding { scene_linear_srgb, srgb_display, rec709_display, acescg, acescct };

struct LutOptions {
  OutputEncoding encoding = OutputEncoding::scene_linear_srgb;
  double exposure_scale = 1.0;
  double domain_max = 1.0;
};

// An encoding's canonical name and the other spellings that name it.
struct OutputEncodingNames {
  OutputEncoding encoding;
  std::string name;
  std::vector<std::string> aliases;
};

// Every encoding with its names, in the order of OutputEncoding:
//   for (const auto& e : spectrova::output_encodings()) std::cout << e.name << '\n';
SPECTROVA_API std::vector<OutputEncodingNames> output_encodings();

// The encoding of a canonical name or an alias, ignoring ASCII case as
// OpenColorIO does ("srgb", "sRGB", "srgb_tx" and "sRGB - Texture" are one);
// and the canonical name of an encoding.
SPECTROVA_API OutputEncoding output_encoding_from_name(const std::string& name);
SPECTROVA_API std::string output_encoding_name(OutputEncoding encoding);

// Whether the OpenColorIO this library was built with offers the encoding:
// Linear Rec.709 (sRGB), sRGB - Texture and Camera Rec.709 always; ACEScg and
// ACEScct need its built-in ACES transforms (OpenColorIO 2.1 and later).
SPECTROVA_API bool output_encoding_available(OutputEncoding encoding);

// Throws std::invalid_argument when a title cannot be carried by every file
// it may go into (a cube's TITLE line, a CLF's name, an ICC description, an
// OpenColorIO config), naming it by name:
//   name + " must be UTF-8"
//   name + " must not contain a double quote or a line break"
//   name + " must not contain the control character U+001B" (any of U+0000 to
//          U+001F, U+007F to U+009F, U+FFFE and U+FFFF, the one found)
//   name + " must be at most 1024 characters, not " + its length
// (OpenColorIO refuses a CLF named by about 5,000 bytes.)
//   spectrova::check_title(title, "--title");
SPECTROVA_API void check_title(const std::string& title, const std::string& name = "title");

// Throws the option errors of write_cube, then infer's errors, then
// std::invalid_argument "domain_max " + D + " makes the calibration's output
// non-finite" when the calibration at a corner of [0, D]^3, narrowed to
// float32 and scaled and encoded as the options say, is NaN or infinite: the
// check every LUT and profile writer makes before it samples its lattice.
SPECTROVA_API void check_lut_domain(const Solver& solver, const LutOptions& options);

// Writes the calibration as a .cube file of lut_size points per axis; an empty
// title leaves out the TITLE line, and a title is checked as check_title does
// (named "Cube title").
SPECTROVA_API void write_cube(const Solver& solver, const std::string& path, int lut_size,
                              const std::string& title, const LutOptions& options = {});

// The calibration as an ICC input profile, for colour-managed programs (raw
// developers, editors, ImageMagick, anything built on an ICC colour engine),
// written through LittleCMS 2.
//
// Header: class input ('scnr'), data colour space RGB, connection space CIE
// L*a*b* (D50), rendering intent perceptual, version 4.3 or 2.1. Tags:
//   A2B0  camera RGB to L*a*b*: three equal shaper curves, then a lattice of
//         lut_size points per axis holding, at lattice point u = (i, j, k) /
//         (N - 1), the calibration's output for the camera value s^-1(u) D:
//           linear sRGB (D65) -> XYZ -> Bradford D65 -> D50 -> L*a*b* (D50)
//         in the 16-bit L*a*b* encoding of the version (L* in [0, 100], a* and
//         b* in [-128, 127]: colours beyond are clipped), then identity curves.
//         s spaces the lattice evenly in the lightness of the grey axis (with a
//         tenth of the identity, so that it is strictly increasing); it is
//         tabulated at 4096 points. Lightness is where an even lattice over
//         linear camera values goes wrong: on a photograph in linear 16-bit
//         levels, the mean CIEDE2000 of a 33-point lattice against the exact
//         calibration drops from 2.5 (p95 9.6) to 0.10 (p95 0.21) with it, and
//         on an 8-bit JPEG from 0.11 to 0.08 (bench/profile_consumers.py).
//   chad  the Bradford matrix from D65 to D50 (LittleCMS's Bradford).
//   wtpt  D50: the connection space's white, to which the calibration's white
//         is adapted.
//   desc  the description; cprt the copyright (UTF-8 given, UTF-16 stored,
//         a character beyond U+FFFF as its surrogate pair; version 2's tags are
//         read as ASCII, so there every other character becomes '?').
// A domain above 1 works as write_cube's DOMAIN_MAX: the profile's device value
// v in [0, 1] (an 8-bit level / 255, a 16-bit one / 65535) stands for the
// camera value v D, so the photograph handed to a consumer must hold the
// camera's values divided by D; what lies above D is clipped by the encoding.
struct IccOptions {
  int version = 4;                        // 4 or 2
  std::string description = "spectrova";  // desc
  std::string copyright;                  // cprt
  int lut_size = 33;                      // lattice points per axis, 2 to 255
  double domain_max = 1.0;                // D
};

// Writes the calibration as an ICC input profile (above).
//   spectrova::IccOptions icc;
//   icc.description = "my camera";
//   spectrova::write_icc(solver, "camera.icc", icc);
// Throws std::invalid_argument "ICC version must be 2 or 4", "lut_size must be
// >= 2", "lut_size must be <= 255 for an ICC profile", "domain_max must be
// positive and finite", the errors of check_title for the description and
// the copyright, named "ICC description and copyright" (a double quote and a
// line break excepted: a profile carries them); then infer's errors, those of
// check_lut_domain and std::runtime_error "The profile holds a non-finite
// value"; std::runtime_error "LittleCMS could not build the profile"
// (out of memory); then the path errors of write_cube.
SPECTROVA_API void write_icc(const Solver& solver, const std::string& path,
                             const IccOptions& options = {});

// Writes the calibration as an Academy/ASC Common LUT Format (CLF) process
// list, for ACES and VFX pipelines and OpenColorIO, through OpenColorIO's own
// writer. The list holds what create_lut applies, but on the shaped lattice of
// write_icc, so it follows the calibration more closely than a cube of the
// same size (and differs from the cube by that cube's own error):
//   a scale by 1 / D       only for domain_max D other than 1
//   a 1D LUT               the shaper s above, 4096 entries, linear
//   a 3D LUT               N points per axis, the calibration at s^-1(u) D,
//                          trilinear
//   the options' exposure scale and encoding, as OpenColorIO's transforms
// Its name is the title and its Description says which encoding the output
// holds ("Camera RGB to NAME, by spectrova", NAME the canonical one). Inputs beyond [0, D] clamp to
// its ends, as in a cube.
//   spectrova::LutOptions acescct;
//   acescct.encoding = spectrova::OutputEncoding::acescct;
//   spectrova::write_clf(solver, "camera.clf", 33, "my camera", acescct);
// Throws the option errors and the size errors of create_lut, the errors of
// check_title for the title, named "CLF title" (a double quote excepted: XML
// escapes it), infer's errors, those of check_lut_domain,
// std::runtime_error "This OpenColorIO cannot write CLF" (a build without its
// CLF writer), and the path errors of write_cube.
SPECTROVA_API void write_clf(const Solver& solver, const std::string& path, int lut_size,
                             const std::string& title, const LutOptions& options = {});

// Bakes the calibration into an OpenColorIO 3D LUT with linear interpolation.
SPECTROVA_API LutProcessor create_lut(const Solver& solver, int lut_size,
                                      const LutOptions& options = {});

// Applies the options' exposure scale and output encoding (domain_max plays no
// part) to a CV_32FC3 image of the calibration's output, scene-linear sRGB, in
// place: the same OpenColorIO transforms that follow the table in create_lut,
// for output evaluated exactly rather than looked up. Throws
// std::invalid_argument "Image must be CV_32FC3." and the option errors above.
SPECTROVA_API void encode_output(cv::Mat& image, const LutOptions& options);

// The order of a photograph's channels in memory: RGB, or BGR as OpenCV reads
// and writes image files.
enum class ChannelOrder { rgb, bgr };

// A calibration applied to an 8- or 16-bit photograph and encoded for output,
// in one pass:
//   linear  = solver.infer_levels(image)             exact, the curve per level
//   encoded = encode_output(linear, options)         exposure scale, encoding
//   output  = encoded                                depth CV_32F, unclipped
//             round(255 * clip(encoded, 0, 1))       depth CV_8U
//             round(65535 * clip(encoded, 0, 1))     depth CV_16U
// with round to the nearest integer, halves to even, and everything after
// infer_levels in float. The result is exactly those steps taken one after the
// other, but no float copy of the whole photograph is made: strips of rows go
// through all of them while they are in the cache, on OpenCV's parallel_for_
// (cv::setNumThreads bounds it). For 8-bit output of Linear Rec.709 (sRGB),
// sRGB - Texture and Camera Rec.709 the encoding's levels are tabulated
// instead of evaluated per pixel.
// order is the channel order of both image and output; output is allocated
// with cv::Mat::create, so a matrix of the right size and type is written in
// place.
//
//   cv::Mat bgr = cv::imread("shot.jpg"), display;
//   spectrova::LutOptions srgb;
//   srgb.encoding = spectrova::OutputEncoding::srgb_display;
//   spectrova::encode_photo(solver, bgr, display, CV_8U, srgb, spectrova::ChannelOrder::bgr);
//   cv::imwrite("shot-calibrated.png", display);
//
// Throws std::invalid_argument "Output depth must be CV_8U, CV_16U or CV_32F.",
// then the option errors above, then infer_levels' errors, then, before any
// pixel is written, std::invalid_argument "exposure_scale makes the output
// non-finite." when the calibration at the corners of the input's range
// (white among them) times exposure_scale, in float, is not finite.
SPECTROVA_API void encode_photo(const Solver& solver, const cv::Mat& image, cv::Mat& output,
                                int depth, const LutOptions& options = {},
                                ChannelOrder order = ChannelOrder::rgb);

// Looks up every pixel of a 3-channel RGB image (CV_8UC3 scaled by 1/255,
// CV_32FC3 or CV_64FC3) and returns a new CV_32FC3 image of the same size.
SPECTROVA_API cv::Mat apply_lut(const cv::Mat& image, LutProcessor lut);

}  // namespace spectrova
